import adapter from "@sveltejs/adapter-static";
import { vitePreprocess } from "@sveltejs/vite-plugin-svelte";

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // One application page; the shell (and the harness) answer every unknown path with it,
    // and the client router picks the route from the address.
    adapter: adapter({ pages: "build", assets: "build", fallback: "index.html", strict: true }),
    appDir: "_app",
    output: { bundleStrategy: "split" },
  },
};

export default config;
