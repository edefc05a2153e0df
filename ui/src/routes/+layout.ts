// A single-page application: every route renders in the web view, nothing on a server.
export const ssr = false;
export const prerender = false;
