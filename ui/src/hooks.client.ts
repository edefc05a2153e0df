import type { HandleClientError } from "@sveltejs/kit";

// A page that fails to load or render is reported on the console only; the router shows the
// error page with the status and message.
export const handleError: HandleClientError = ({ error, status, message }) => {
  if (status !== 404) console.error(error);
  return { message };
};
