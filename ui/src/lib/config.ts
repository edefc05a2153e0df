//! Build settings of the interface.

/**
 * The maker's web host (usage events, contact form, changelog and documentation pages).
 * Set at build time with OLVANE_WEB_HOST; an empty value turns the page's own network
 * requests off.
 */
export const webHost: string = (import.meta.env.OLVANE_WEB_HOST ?? "https://olvane.app").replace(/\/+$/, "");

/** The maker's web site, opened by Help > Documentation. */
export const documentationUrl: string = webHost;

/** The release-notes page opened from the update banner. */
export const changelogPageUrl: string = webHost ? `${webHost}/changelog` : "";
