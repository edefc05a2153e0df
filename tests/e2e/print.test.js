import { test } from "node:test";
import assert from "node:assert/strict";
import { withApp } from "./support/harness.js";
import { answerCommand, ok } from "./support/shell.js";
import { keepSettledScreenshot, setupDone } from "./library-support.js";

/** The shell operations the harness recorded, by name. */
async function opsNamed(url, name) {
  const ops = await (await fetch(`${url}/test/ops`)).json();
  return ops.filter((o) => o.op === name);
}

async function untilPrinted(url) {
  for (let i = 0; i < 100; i++) {
    if ((await opsNamed(url, "window.print")).length > 0) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail("the page never asked the shell to print");
}

test("pending print data is shown sanitised, printed through the shell, and the window stays open", async () => {
  await withApp({}, async ({ page, url, consoleLines }) => {
    await setupDone(url);
    await answerCommand(
      page,
      "get_print_data",
      ok({
        title: "Chapter One",
        book_title: "The Long Road",
        content_html:
          '<h2>Arrival</h2><p>She <strong>came</strong> back.</p><blockquote><p>Quoted</p></blockquote>' +
          '<img src="x" onerror="window.__pwned = 1"><script>window.__pwned = 2</script>' +
          '<a href="javascript:window.__pwned = 3" >link</a><p onmouseover="window.__pwned = 4">hover</p>' +
          '<iframe src="/"></iframe>',
      }),
    );
    await page.goto(`${url}/print`);
    await page.waitForSelector(".doc");
    assert.equal(await page.textContent(".doc h1"), "Chapter One");
    assert.equal(await page.textContent(".book-label"), "The Long Road");
    assert.equal(await page.textContent(".content h2"), "Arrival");
    assert.equal(await page.$$eval(".content script, .content iframe, .content [onerror], .content [onmouseover]", (e) => e.length), 0);
    assert.equal(await page.getAttribute(".content a", "href"), null);
    await page.hover(".content p:last-of-type");
    await page.click(".content a");
    await untilPrinted(url);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await keepSettledScreenshot(page, "print-page");

    // The end of printing leaves the print page; the window is never closed.
    await page.evaluate(() => window.dispatchEvent(new Event("afterprint")));
    await page.waitForSelector("main.library");
    assert.deepEqual(await opsNamed(url, "window.close"), []);

    // Reached from inside the app, it goes back to the page it came from.
    await page.goto(`${url}/settings?tab=about`);
    await page.waitForSelector(".content[data-active-tab=about]");
    await page.evaluate(() => {
      const link = document.createElement("a");
      link.href = "/print";
      link.id = "to-print";
      link.textContent = "print";
      document.body.appendChild(link);
    });
    await page.click("#to-print");
    await page.waitForSelector(".doc");
    await page.evaluate(() => window.dispatchEvent(new Event("afterprint")));
    await page.waitForSelector(".content[data-active-tab=about]");
    assert.deepEqual(await opsNamed(url, "window.close"), []);
    assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
  });
});

test("with nothing pending the page is empty, still prints after 300 ms, and goes home afterwards", async () => {
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    await page.goto(`${url}/print`);
    await page.waitForSelector(".doc");
    assert.equal(await page.textContent(".doc h1"), "");
    assert.equal(await page.$(".book-label"), null);
    assert.equal(await page.textContent(".content"), "");
    await untilPrinted(url);
    await page.evaluate(() => window.dispatchEvent(new Event("afterprint")));
    await page.waitForURL((u) => u.pathname === "/" || u.pathname === "/setup");
    assert.deepEqual(await opsNamed(url, "window.close"), []);
  });
});
