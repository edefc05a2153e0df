// Test driver run inside the real window (OLVANE_PROBE_SCRIPT). The test
// prepends `const PROBE_MODE = "...";`. Every finding is one console line
// "PROBE <what> <detail>", sent as the event "probe", which the shell writes
// to its standard output in probe mode.
(async () => {
  const channel = window.webkit.messageHandlers.olvane;
  const log = (...parts) => channel.postMessage({ kind: 'emit', event: 'probe', payload: ['PROBE', ...parts].join(' ') });
  const invoke = (cmd, args = {}) => channel.postMessage({ kind: 'invoke', cmd, args });
  const op = (name, args = {}) => channel.postMessage({ kind: 'op', op: name, args });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const outcome = async (promise) => {
    try {
      return 'ok ' + JSON.stringify(await promise);
    } catch (e) {
      return 'error ' + typeof e + ' ' + JSON.stringify(e);
    }
  };

  // Whatever the page installs as its event entry point, every native event
  // is logged first and then handed on.
  const handlers = {};
  let pageHandler = window.__olvaneEvent;
  Object.defineProperty(window, '__olvaneEvent', {
    configurable: true,
    get: () => (name, payload) => {
      if (name === 'probe') return;
      log('event', name, JSON.stringify(payload));
      // A handler stands in for a part of the page: the page has the event once it is done.
      const toPage = () => pageHandler && pageHandler(name, payload);
      if (handlers[name]) Promise.resolve(handlers[name](payload)).then(toPage);
      else toPage();
    },
    set: (f) => { pageHandler = f; },
  });

  if (PROBE_MODE === 'startup') {
    // Start-up benchmark: the moment the first true answer reaches the page.
    while (!(await invoke('is_db_ready'))) await sleep(2);
    log('db-ready-at', Date.now());
    return;
  }
  while (!(await invoke('is_db_ready'))) await sleep(50);
  log('db-ready');

  const openBook = async () => {
    const bookId = 'b-probe';
    const now = new Date().toISOString();
    log('create_book', await outcome(invoke('create_book', { id: bookId, title: 'Probe Book', author: 'Ada', now, coverColor: '#123456' })));
    log('get_nodes', await outcome(invoke('get_nodes', { bookId })));
    log('add_node', await outcome(invoke('add_node', { id: 'n-probe', nodeType: 'section', title: 'Probe', parentId: null, position: 0, bookId, now, subtype: null })));
    log('update_cursor_state', await outcome(invoke('update_cursor_state', { bookId, nodeId: 'n-probe', offset: 7 })));
  };

  if (PROBE_MODE === 'smoke') {
    log('version', await outcome(op('app.version')));
    log('get_setting', await outcome(invoke('get_setting', { key: 'probe_key' })));
    log('save_setting', await outcome(invoke('save_setting', { key: 'probe_key', value: 'probe value' })));
    log('get_setting_again', await outcome(invoke('get_setting', { key: 'probe_key' })));
    log('unknown_command', await outcome(invoke('no_such_command')));
    log('refused_op', await outcome(op('fs.readFile', { path: '/etc/passwd' })));
    log('refused_url', await outcome(op('opener.openUrl', { url: 'file:///etc/passwd' })));
    log('is_fullscreen', await outcome(op('window.isFullscreen')));
    log('zoom', await outcome(op('window.setZoom', { factor: 1.25 })));
    log('bad_zoom', await outcome(op('window.setZoom', { factor: -1 })));
    await op('window.setZoom', { factor: 1 });
    log('emit', await outcome(channel.postMessage({ kind: 'emit', event: 'probe-echo', payload: { n: 1 } })));
    document.addEventListener('securitypolicyviolation', (e) => log('csp-blocked', e.violatedDirective));
    const load = (src) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve('loaded');
      img.onerror = () => resolve('failed');
      img.src = src;
    });
    // The page's form of a local file's address.
    const assetUrl = (path) => 'asset://localhost/' + encodeURIComponent(path);
    log('asset_inside', await load(assetUrl(PROBE_INSIDE)));
    log('asset_outside', await load(assetUrl(PROBE_OUTSIDE)));
    log('external_image', await load('https://example.invalid/picture.png'));
    log('page_title', document.title);
    // The page's window.close() (the print route uses it) leaves the window open.
    window.close();
    await sleep(300);
    log('after_page_close', await outcome(op('app.version')));
    log('set_labels', await outcome(op('menu.setLabels', { labels: { file_menu_title: 'Datei', 'file.save': 'Sichern' } })));
    log('set_checked', await outcome(op('menu.setChecked', { id: 'view.focus_mode', checked: true })));
    log('refresh_recent', await outcome(invoke('refresh_recent_books')));
    // Keys the menu leaves to the page must reach it.
    document.addEventListener('keydown', (e) => {
      if (e.ctrlKey && !e.shiftKey && e.key.toLowerCase() === 'b') log('page-key ctrl+b');
    });
    log('armed');
  } else if (PROBE_MODE === 'book-close' || PROBE_MODE === 'book-exit') {
    await openBook();
    handlers['force-save-before-close'] = async () => {
      // Stands in for the editor's last save_content, on a slow disk: longer than a close once
      // waited for the page, whatever it was doing.
      if (PROBE_MODE === 'book-close') await sleep(2500);
      log('last_save', await outcome(invoke('save_setting', { key: 'probe_last_save', value: 'saved' })));
    };
    log('armed');
    if (PROBE_MODE === 'book-close') log('close', await outcome(op('window.close')));
    else log('exit', await outcome(op('app.exit', { code: 3 })));
  } else if (PROBE_MODE === 'roundtrip') {
    // Bridge benchmark: 1,000 sequential get_setting calls. The page clock
    // ticks in whole milliseconds, so each figure is the mean of 10
    // consecutive calls (100 groups); median and p99 over the groups.
    const groups = [];
    for (let g = 0; g < 100; g++) {
      const t = performance.now();
      for (let i = 0; i < 10; i++) await invoke('get_setting', { key: 'theme' });
      groups.push((performance.now() - t) / 10);
    }
    groups.sort((a, b) => a - b);
    log('roundtrip-ms', ((groups[49] + groups[50]) / 2).toFixed(3), groups[98].toFixed(3));
  } else if (PROBE_MODE === 'dialogs') {
    // The test answers each native dialog with keys.
    log('before_pick', await outcome(invoke('read_file_as_base64', { path: PROBE_PICK })));
    log('dialog-up message');
    log('message', await outcome(op('dialog.message', { title: 'Probe message', message: 'Hello from the probe' })));
    log('dialog-up confirm');
    log('confirm', await outcome(op('dialog.confirm', { title: 'Probe confirm', message: 'Go on?' })));
    log('dialog-up ask');
    log('ask', await outcome(op('dialog.ask', { title: 'Probe ask', message: 'Really?' })));
    // A name typed alone is looked for in the folder the dialog starts in.
    log('dialog-up open-home');
    log('open-home', await outcome(op('dialog.open', { title: 'Probe open home' })));
    log('dialog-up open');
    const picked = await outcome(op('dialog.open', { title: 'Probe open', filters: [{ name: 'Text', extensions: ['txt'] }] }));
    log('open', picked);
    log('dialog-up open-again');
    log('open-again', await outcome(op('dialog.open', { title: 'Probe open again' })));
    log('dialog-up save-again');
    log('save-again', await outcome(op('dialog.save', { title: 'Probe save again', defaultPath: 'Night_Train.pdf' })));
    log('after_pick', await outcome(invoke('read_file_as_base64', { path: PROBE_PICK })));
    log('print', await outcome(invoke('print_section')));
    log('dialog-up print');
    // The test presses F8 in the window once the dialog is gone.
    await new Promise((resolve) => {
      document.addEventListener('keydown', (e) => { if (e.key === 'F8') resolve(); });
    });
    log('after_print', await outcome(op('app.version')));
    log('armed');
  } else if (PROBE_MODE === 'restart') {
    // The first run restarts the program; the run it starts only reports.
    if ((await invoke('get_setting', { key: 'probe_restarted' })) === '1') {
      log('second-run');
      return;
    }
    await invoke('save_setting', { key: 'probe_restarted', value: '1' });
    log('armed');
    log('restart', await outcome(op('app.restart')));
  } else if (PROBE_MODE === 'locked') {
    // Reports the lock screen and what the core answers under it, then the unlock
    // that the test types in as the writer would.
    while (!document.querySelector('#app-lock-password')) await sleep(25);
    // Reported once the screen has been through two frames, so the test's picture shows it.
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    log('lock-screen');
    log('locked_get_books', await outcome(invoke('get_books')));
    while (document.querySelector('.lock-screen')) await sleep(25);
    log('unlocked');
    log('open_get_books', await outcome(invoke('get_books')));
  } else if (PROBE_MODE === 'locked-close') {
    // Closes the window from under the lock screen.
    while (!document.querySelector('#app-lock-password')) await sleep(25);
    log('lock-screen');
    log('close', await outcome(op('window.close')));
  } else if (PROBE_MODE === 'interrupt') {
    log('armed');
  } else if (PROBE_MODE === 'secrets') {
    log('secret_set', await outcome(op('secret.set', { key: 'oi_key_probe', value: 'sk-probe-1' })));
    log('secret_get', await outcome(op('secret.get', { key: 'oi_key_probe' })));
    log('secret_delete', await outcome(op('secret.delete', { key: 'oi_key_probe' })));
    log('secret_get_again', await outcome(op('secret.get', { key: 'oi_key_probe' })));
    log('secret_bad_key', await outcome(op('secret.get', { key: '../etc' })));
    log('armed');
    await op('window.close');
  }
})();
