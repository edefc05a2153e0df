import { sveltekit } from "@sveltejs/kit/vite";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [sveltekit()],
  // Build settings (the maker's web host) come from OLVANE_* variables.
  envPrefix: ["VITE_", "OLVANE_"],
  build: { target: "safari15", chunkSizeWarningLimit: 1200 },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
  },
});
