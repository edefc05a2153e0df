// See https://svelte.dev/docs/kit/types#app.d.ts
declare global {
  namespace App {}
  interface ImportMetaEnv {
    readonly OLVANE_WEB_HOST?: string;
  }
}
export {};
