// Opening the editor page in the browser tests.

/** Opens the editor on a book and, when `section` is given, waits for that section's writing surface. */
export async function openEditor(page, url, bookId, section) {
  await page.goto(`${url}/editor/${bookId}`);
  await page.waitForSelector(".editor-frame");
  if (section) await openSection(page, section);
}

/** Opens a section from the tree and waits until it can be written in. */
export async function openSection(page, id) {
  await page.click(`.node-outer[data-node-id="${id}"] > .node-row`);
  await page.waitForSelector(`.rich-editor[data-node-id="${id}"] .ProseMirror[contenteditable="true"]`);
}
