// The launcher page in Chromium: the program's own page and states
// serialized by the program are pushed the way the window pushes them; each
// state shows what it should, clicks post the exact action JSON, and names
// that hold markup stay text.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { pathToFileURL } = require("node:url");
const { chromium } = require("playwright-core");

const fixture = process.env.TELVO_LAUNCHER_FIXTURE;
let browser;
let work;
let shots;
const states = {};
let pageUrl;

before(async () => {
  assert.ok(fixture, "TELVO_LAUNCHER_FIXTURE names the fixture program");
  work = fs.mkdtempSync(path.join(os.tmpdir(), "launcher-page-"));
  execFileSync(fixture, [work]);
  pageUrl = pathToFileURL(path.join(work, "page.html")).href;
  for (const file of fs.readdirSync(work)) {
    if (file.endsWith(".json")) states[file.slice(0, -5)] = fs.readFileSync(path.join(work, file), "utf8");
  }
  shots = process.env.TELVO_SCREENSHOT_DIR || path.join(work, "screenshots");
  fs.mkdirSync(shots, { recursive: true });
  browser = await chromium.launch({
    executablePath: process.env.TELVO_CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu"],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

async function openPage() {
  const context = await browser.newContext({ viewport: { width: 1180, height: 780 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  await page.addInitScript(() => {
    window.__posted = [];
    window.ipc = { postMessage: (text) => window.__posted.push(text) };
  });
  await page.goto(pageUrl);
  return { page, context, errors };
}

// The window's push: the state's JSON text parsed by the page itself.
async function push(page, name) {
  assert.ok(states[name], "recorded state " + name);
  await page.evaluate((json) => window.__telvoUpdate(JSON.parse(json)), states[name]);
}

async function screenshot(page, name) {
  const file = path.join(shots, "launcher-" + name + ".png");
  await page.screenshot({ path: file });
  assert.ok(fs.statSync(file).size > 5000, "screenshot of " + name + " holds a rendered page");
}

// Every message posted since the last call, as the texts the bridge gets.
async function posted(page) {
  return page.evaluate(() => window.__posted.splice(0));
}

const visible = (page, selector) => page.locator(selector).isVisible();
const text = (page, selector) => page.locator(selector).innerText();

test("signed out: the loading indicator, then sign-in with a one-time code", async () => {
  const { page, context, errors } = await openPage();
  assert.equal(await visible(page, "#loading"), true);
  assert.equal(await visible(page, "#app"), false);
  await push(page, "signed_out");
  assert.equal(await visible(page, "#loading"), false);
  assert.equal(await visible(page, "#signin"), true);
  assert.equal(await visible(page, "#dashboard"), false);
  assert.equal(await page.inputValue("#signin-email"), "ann@example.com");
  // Both fields come filled from the last sign-in, so the button has the keyboard.
  assert.equal(await page.evaluate(() => document.activeElement.id), "request-otp");
  assert.equal(await text(page, ".appbar .version"), "v0.2.5");
  assert.equal(await page.getAttribute(".appbar img.logo", "alt"), "OVRA Telvo");
  await screenshot(page, "signed-out");
  await page.fill("#signin-name", " Bob ");
  await page.fill("#signin-email", " Bob@Example.COM ");
  await page.click("#request-otp");
  await page.press("#signin-email", "Enter");
  assert.deepEqual(await posted(page), [
    '{"action":"request_otp","name":"Bob","id":"Bob@Example.COM"}',
    '{"action":"request_otp","name":"Bob","id":"Bob@Example.COM"}',
  ]);

  await push(page, "otp_sent");
  assert.equal(await visible(page, "#signin-verify"), true);
  assert.equal(await visible(page, "#signin-request"), false);
  // The address the launcher keeps, where the code went; the keyboard waits in the code field.
  assert.equal(await text(page, "#otp-email"), "ann@example.com");
  assert.equal(await page.evaluate(() => document.activeElement.id), "otp-code");
  await page.fill("#otp-code", " 482913 ");
  await page.click("#verify-otp");
  await page.press("#otp-code", "Enter");
  await page.click("#reset-otp");
  assert.deepEqual(await posted(page), [
    '{"action":"verify_otp","id":"bob@example.com","comment":"482913"}',
    '{"action":"verify_otp","id":"bob@example.com","comment":"482913"}',
    '{"action":"reset_otp"}',
  ]);
  assert.deepEqual(errors, []);
  await context.close();
});

test("signed in: Remote ID, library, history and their actions", async () => {
  const { page, context, errors } = await openPage();
  await push(page, "signed_in");
  assert.equal(await visible(page, "#dashboard"), true);
  assert.equal(await text(page, "#identity"), "123-456-789");
  assert.equal(await text(page, "#account-name"), "Ann Lee");
  assert.equal(await visible(page, "#service-banner"), false);
  assert.equal(await visible(page, "#update-banner"), false);
  assert.equal(await visible(page, "#presentations"), false);
  const devices = page.locator("#devices li");
  assert.equal(await devices.count(), 2);
  assert.match(await devices.nth(0).innerText(), /Front desk/);
  assert.equal(await devices.nth(0).locator("img[alt=Online]").count(), 1);
  assert.equal(await devices.nth(1).locator("img[alt=Online]").count(), 0);
  assert.equal(await page.locator("#history li").count(), 1);
  await screenshot(page, "signed-in");

  await page.click("#copy-id");
  for (const input of ["123-456 789", "12345678", "1234567890", "abc-def-ghi", ""]) {
    await page.fill("#remote-id", input);
    await page.click("#connect");
  }
  await page.fill("#remote-id", "987654321");
  await page.press("#remote-id", "Enter");
  assert.deepEqual(await posted(page), [
    '{"action":"copy_id","id":"123456789"}',
    '{"action":"connect","id":"123456789"}',
    '{"action":"connect","id":"987654321"}',
  ]);
  assert.equal(await text(page, "#connect-hint"), "");

  await devices.nth(0).locator(".connect-device").click();
  await devices.nth(0).locator(".history-device").click();
  await devices.nth(1).locator(".delete-device").click();
  await devices.nth(0).locator(".edit-device").click();
  await push(page, "signed_in");  // a push while editing keeps the form
  await page.fill("#devices li:nth-child(1) .edit-name", "Desk 2");
  await page.fill("#devices li:nth-child(1) .edit-notes", "line 1\nline \"2\"");
  await page.click("#devices li:nth-child(1) .edit-save");
  await page.fill("#history li .history-comment-text", "Replaced toner");
  await page.click("#history li .history-comment");
  await page.fill("#save-id", "555-000-111");
  await page.fill("#save-name", " Lab bench ");
  await page.click("#save-device");
  assert.deepEqual(await posted(page), [
    '{"action":"connect","id":"987654321"}',
    '{"action":"history","id":"987654321"}',
    '{"action":"delete","id":"555000111"}',
    '{"action":"edit","id":"987654321","name":"Desk 2","notes":"line 1\\nline \\"2\\""}',
    '{"action":"history_comment","id":"987654321","history_id":"H1","comment":"Replaced toner"}',
    '{"action":"save","id":"555000111","name":"Lab bench"}',
  ]);

  await page.click("#access-accept-all");
  await page.fill("#access-ids", "111-222-333\n\n444 555 666");
  await page.check("#access-input");
  await page.check("#access-lock");
  await page.fill("#access-fps", "300");
  await page.fill("#access-port", "7070");
  await push(page, "signed_in");  // edits survive the next push
  await page.click("#save-access");
  await page.click("#view-recordings");
  await page.click("#choose-folder");
  await page.click("#logout");
  assert.deepEqual(await posted(page), [
    '{"action":"access_config","id":"accept_all","notes":"111222333\\n444555666","enabled":false,"fps":255,"port":7070,' +
      '"allow_input":true,"allow_clipboard":false,"allow_files":false,"lock_after_session":true}',
    '{"action":"view_recordings"}',
    '{"action":"choose_recording_folder"}',
    '{"action":"logout"}',
  ]);
  assert.deepEqual(errors, []);
  await context.close();
});

test("an incoming request prompts once per session id, never while accepted automatically", async () => {
  const { page, context, errors } = await openPage();
  await push(page, "incoming");
  assert.equal(await visible(page, "#incoming"), true);
  assert.equal(await text(page, "#incoming-name"), "Bob Stone");
  assert.equal(await text(page, "#incoming-email"), "bob@example.com");
  assert.equal(await text(page, "#incoming-source"), "987-654-321");
  await screenshot(page, "incoming");
  await page.click("#accept");
  assert.deepEqual(await posted(page), ['{"action":"accept","id":"sess-in-1"}']);
  await push(page, "incoming");
  assert.equal(await visible(page, "#incoming"), false, "the same request does not prompt again");
  await push(page, "signed_in");
  await push(page, "incoming");
  assert.equal(await visible(page, "#incoming"), true, "a request that comes back prompts again");
  await page.click("#reject");
  assert.deepEqual(await posted(page), ['{"action":"reject","id":"sess-in-1"}']);
  await push(page, "incoming_automatic");
  assert.equal(await visible(page, "#incoming"), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test("a session: the open sessions and the Work Done prompt once per history row", async () => {
  const { page, context, errors } = await openPage();
  await push(page, "session");
  assert.match(await text(page, "#sessions"), /Front desk — Connected/);
  assert.equal(await text(page, "#session-count"), "1 of 4 sessions");
  assert.equal(await visible(page, "#workdone"), true);
  assert.equal(await text(page, "#workdone-device"), "Lab");
  await screenshot(page, "session");
  await page.fill("#workdone-text", "Fixed the printer");
  await page.click("#workdone-save");
  await push(page, "session");
  assert.equal(await visible(page, "#workdone"), false, "the same row does not prompt again");
  await page.click("#sessions li .disconnect");
  assert.deepEqual(await posted(page), [
    '{"action":"comment","id":"555000111","history_id":"H2","comment":"Fixed the printer"}',
    '{"action":"disconnect_session","session_id":"sess-out-1"}',
  ]);
  assert.deepEqual(errors, []);
  await context.close();
});

test("the service banner, and a required update blocks the dashboard", async () => {
  const { page, context, errors } = await openPage();
  await push(page, "service_banner");
  assert.equal(await visible(page, "#service-banner"), true);
  assert.equal(await text(page, "#service-banner"), "Service unavailable: connection refused");
  await screenshot(page, "service-banner");
  await push(page, "update_required");
  assert.equal(await visible(page, "#service-banner"), false);
  assert.equal(await visible(page, "#update-block"), true);
  assert.equal(await visible(page, "#dashboard"), false);
  assert.match(await text(page, "#update-block-text"), /no longer supported/);
  await page.click("#open-update-block");
  assert.deepEqual(await posted(page), ['{"action":"open_update"}']);
  assert.deepEqual(errors, []);
  await context.close();
});

test("the unavailable status waits for a new attempt after an edit; the clipboard notice skips the first state", async () => {
  const { page, context, errors } = await openPage();
  await push(page, "unavailable_1");
  assert.equal(await text(page, "#status-line"), "The remote device is currently unavailable.");
  await page.fill("#remote-id", "98765");
  await push(page, "unavailable_1");
  assert.equal(await text(page, "#status-line"), "");
  await push(page, "unavailable_2");
  assert.equal(await text(page, "#status-line"), "The remote device is currently unavailable.");

  await push(page, "copied_1");
  assert.equal(await visible(page, "#notice"), true, "a new clipboard revision after the first state");
  await context.close();

  const second = await openPage();
  await push(second.page, "copied_1");
  assert.equal(await visible(second.page, "#notice"), false, "not for the first state");
  await push(second.page, "copied_1");
  assert.equal(await visible(second.page, "#notice"), false);
  await push(second.page, "copied_2");
  assert.equal(await visible(second.page, "#notice"), true);
  assert.equal(await text(second.page, "#notice"), "Remote ID copied");
  assert.deepEqual([...errors, ...second.errors], []);
  await second.context.close();
});

test("names, notes and comments holding markup are shown as text and run nothing", async () => {
  const { page, context, errors } = await openPage();
  await push(page, "markup");
  await screenshot(page, "markup");
  const markup = '<img src=x onerror="window.__pwned=1">';
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  const sources = await page.locator("img").evaluateAll((imgs) => imgs.map((i) => i.getAttribute("src").slice(0, 22)));
  assert.deepEqual(sources.sort(), ["data:image/png;base64,", "data:image/png;base64,"]);
  assert.equal(await text(page, "#account-name"), markup);
  assert.equal(await text(page, "#status-line"), markup);
  assert.equal(await text(page, "#incoming-name"), markup);
  assert.ok((await text(page, "#devices")).includes(markup));
  assert.equal(await page.inputValue("#history li .history-comment-text"), markup);
  assert.equal(await text(page, "#workdone-device"), markup);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(errors, []);
  await context.close();
});
