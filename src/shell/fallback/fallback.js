// The stand-in page's bridge: native events arrive through
// window.__olvaneEvent and are re-sent as DOM events "olvane:<name>".
window.__olvaneEvent = (name, payload) => {
  window.dispatchEvent(new CustomEvent(`olvane:${name}`, { detail: payload }));
};

const channel = window.webkit?.messageHandlers?.olvane;
const status = document.getElementById('status');

async function waitForDatabase() {
  if (!channel) {
    status.textContent = 'No native bridge.';
    return;
  }
  for (let i = 0; i < 150; i++) {
    if (await channel.postMessage({ kind: 'invoke', cmd: 'is_db_ready', args: {} })) {
      status.textContent = 'Database ready.';
      return;
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  status.textContent = 'The database did not open.';
}

waitForDatabase();
