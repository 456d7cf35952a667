// The connection analysis page in Chromium: a page written by the program
// from a fixture history renders its views, filters, exports CSV and builds
// the service report; names and notes that hold markup stay text.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { pathToFileURL } = require("node:url");
const { chromium } = require("playwright-core");

const fixture = process.env.TELVO_ANALYSIS_FIXTURE;
let browser;
let work;

function writePage(name, extra) {
  const dataDir = path.join(work, name);
  const out = execFileSync(fixture, [dataDir, ...(extra || [])], { encoding: "utf8" });
  return pathToFileURL(out.trim()).href;
}

async function openPage(url) {
  const context = await browser.newContext({ acceptDownloads: true, locale: "en-US", timezoneId: "UTC" });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById("card-sessions").textContent !== "");
  return { page, context, errors };
}

const text = (page, selector) => page.locator(selector).innerText();

before(async () => {
  assert.ok(fixture, "TELVO_ANALYSIS_FIXTURE names the fixture program");
  work = fs.mkdtempSync(path.join(os.tmpdir(), "analysis-page-"));
  browser = await chromium.launch({
    executablePath: process.env.TELVO_CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu"],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test("the analysis view shows totals, charts and tables of the fixture", async () => {
  const { page, context, errors } = await openPage(writePage("full"));
  assert.equal(await page.title(), "OVRA Telvo — Activity Analysis");
  assert.equal(await text(page, ".topbar .app-title"), "OVRA Telvo");
  assert.equal(await text(page, "#view-title"), "Activity Analysis");
  // 7 records; durations 61+60+3600+900+7200+1800 s.
  assert.equal(await text(page, "#card-sessions"), "7");
  assert.equal(await text(page, "#card-clients"), "3");
  assert.equal(await text(page, "#card-total"), "3.78 h");
  assert.equal(await text(page, "#card-accessors"), "5");
  assert.equal(await text(page, "#card-average"), "32 m");
  const usage = await page.locator("#chart-usage .bar-label").allInnerTexts();
  assert.deepEqual(usage, ["2024-01", "2024-02", "2025-03"]);
  assert.deepEqual(await page.locator("#chart-overview .bar-label").allInnerTexts(), [
    "Outgoing · Completed", "Incoming · Completed", "Incoming · Failed", "Outgoing · Interrupted", "Incoming · Active",
  ]);
  const clients = await page.locator("#table-clients tr").allInnerTexts();
  assert.equal(clients.length, 3);
  assert.match(clients[0], /^Device 987-654-321\t987-654-321\t1\t2 h$/);
  assert.match(clients[1], /^Front desk\t123-456-789\t4\t1\.28 h$/);
  assert.match(clients[2], /^<img src=x onerror="window.__pwned = 3">\t555-000-111\t2\t0\.5 h$/);
  const accessors = await page.locator("#table-accessors tr").allInnerTexts();
  assert.match(accessors[0], /^Ann Lee\tann@example\.com\t2\t/);
  assert.ok(accessors.some((row) => row.startsWith("Bob\t—\t1\t")));
  assert.match(await text(page, "#privacy"), /^This report is generated locally from connection history\. Account email addresses are not uploaded by this page\. Generated .+\.$/);

  await page.selectOption("#filter-period", "year");
  assert.equal(await text(page, "#usage-note"), "by year");
  assert.deepEqual(await page.locator("#chart-usage .bar-label").allInnerTexts(), ["2024", "2025"]);
  await page.selectOption("#filter-role", "Incoming");
  assert.equal(await text(page, "#card-sessions"), "3");
  await page.fill("#filter-search", "  FRONT ");
  assert.equal(await text(page, "#card-sessions"), "1");
  await page.fill("#filter-from", "2025-01-01");
  assert.equal(await text(page, "#chart-usage"), "No matching connection history");
  assert.equal(await text(page, "#table-clients"), "No matching data");
  assert.equal(await text(page, "#card-average"), "0 m");
  await page.click("#reset");
  assert.equal(await text(page, "#card-sessions"), "7");
  assert.equal(await page.inputValue("#filter-period"), "month");
  await page.fill("#filter-to", "2024-01-15");
  assert.equal(await text(page, "#card-sessions"), "2");
  assert.deepEqual(errors, []);
  await context.close();
});

test("names and notes holding markup stay text", async () => {
  const { page, context, errors } = await openPage(writePage("markup"));
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator("img").count(), 0);
  assert.equal(await page.locator("script").count(), 1);
  assert.ok((await text(page, "#table-clients")).includes('<img src=x onerror="window.__pwned = 3">'));
  await page.click("#open-nav");
  await page.click(".drawer nav button[data-view=history]");
  const group = page.locator(".group", { hasText: "987-654-321" });
  await group.locator("button").click();
  assert.ok((await text(page, "#activity-list")).includes("</script><script>window.__pwned = 1</script>"));
  await page.fill("#group-search", "555");
  await page.locator(".group button").click();
  assert.equal(await text(page, "#activity-heading"), '<img src=x onerror="window.__pwned = 3">');
  assert.equal(await page.locator("img").count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(errors, []);
  await context.close();
});

test("the CSV export quotes every field and neutralises formulas", async () => {
  const { page, context } = await openPage(writePage("csv"));
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#export-csv")]);
  assert.equal(download.suggestedFilename(), "telvo-analysis.csv");
  const csv = fs.readFileSync(await download.path(), "utf8");
  assert.ok(!csv.endsWith("\n"));
  const lines = csv.split("\r\n");
  assert.equal(lines.length, 8);
  assert.equal(lines[0], '"Connected","Disconnected","Client","Remote ID","Account name","Account email","Role","Status","Duration seconds","Work done"');
  assert.equal(lines[1], '"2025-03-01T08:31:00Z","","<img src=x onerror=""window.__pwned = 3"">","555-000-111","Carl","carl@example.com","Incoming","Active","",""');
  assert.equal(lines[2], '"2025-03-01T08:30:00Z","2025-03-01T09:00:00Z","<img src=x onerror=""window.__pwned = 3"">","555-000-111","\'-2+3","\'+cmd","Incoming","Failed","1800","<img src=x onerror=""window.__pwned = 2"">"');
  assert.equal(lines[3], '"2024-02-11T14:00:00Z","2024-02-11T16:00:00Z","Device 987-654-321","987-654-321","\'=HYPERLINK(""http://x"")","\'@evil","Outgoing","Completed","7200","</script><script>window.__pwned = 1</script>"');
  // The first session's note keeps its quotes and its line break inside the field.
  assert.ok(csv.includes('"Replaced ""toner""\nand tested"'));
  await page.selectOption("#filter-status", "Interrupted");
  const [second] = await Promise.all([page.waitForEvent("download"), page.click("#export-csv")]);
  const filtered = fs.readFileSync(await second.path(), "utf8").split("\r\n");
  assert.equal(filtered.length, 2);
  assert.match(filtered[1], /,"Interrupted","900","cut off"$/);
  await context.close();
});

test("the history view selects activities and builds the service report", async () => {
  const { page, context, errors } = await openPage(writePage("history"));
  await page.click("#open-nav");
  // The drawer slides in over a short transition: wait until it is shown.
  await page.locator("#drawer.open").waitFor({ state: "visible" });
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("#drawer.open").count(), 0);
  await page.click("#open-nav");
  await page.click("#backdrop", { position: { x: 600, y: 300 } });
  assert.equal(await page.locator("#drawer.open").count(), 0);
  await page.click("#open-nav");
  await page.click(".drawer nav button[data-view=history]");
  assert.equal(await page.locator("#drawer.open").count(), 0);
  assert.equal(await text(page, "#view-title"), "Activity History");
  assert.ok(await page.locator("#view-analysis").isHidden());
  assert.equal(await text(page, "#group-count"), "3 connections");
  assert.equal(await text(page, "#activity-heading"), "Select a connection");
  assert.equal(await text(page, "#activity-list"), "No connection selected");
  assert.ok(await page.locator("#selection-controls").isHidden());
  // Sorted by device name in the browser's order.
  assert.deepEqual(await page.locator(".group .name").allInnerTexts(),
    ['<img src=x onerror="window.__pwned = 3">', "Device 987-654-321", "Front desk"]);

  await page.fill("#group-search", "front");
  assert.equal(await text(page, "#group-count"), "1 connection");
  assert.match(await text(page, ".group"), /2 reportable activities · 1\.02 h/);
  await page.locator(".group button").click();
  assert.equal(await text(page, "#activity-heading"), "Front desk");
  assert.equal(await text(page, "#activity-meta"), "123-456-789 · 2 reportable activities");
  assert.ok(await page.locator("#selection-controls").isVisible());
  // Eligible: completed and longer than one minute (61 s yes, 60 s no).
  const items = await page.locator(".activity").allInnerTexts();
  assert.equal(items.length, 2);
  assert.match(items[0], /No work details recorded\.[\s\S]*Incoming · Completed[\s\S]*01:00:00/);
  assert.match(items[1], /Replaced "toner"\nand tested[\s\S]*Outgoing · Completed[\s\S]*00:01:01/);
  assert.equal(await text(page, "#selected-count"), "0 selected");
  assert.ok(await page.locator("#print-selected").isDisabled());
  await page.click("#select-all");
  assert.equal(await text(page, "#selected-count"), "2 selected");
  await page.click("#select-none");
  assert.ok(await page.locator("#print-selected").isDisabled());
  await page.locator(".activity input[type=checkbox]").nth(1).check();
  assert.equal(await text(page, "#selected-count"), "1 selected");
  assert.ok(await page.locator("#print-selected").isEnabled());

  await page.evaluate(() => { window.print = () => { window.__printed = document.title; }; });
  await page.click("#print-selected");
  assert.equal(await page.evaluate(() => window.__printed), "Front desk — Service report");
  await page.emulateMedia({ media: "print" });
  assert.ok(await page.locator("#service-report").isVisible());
  assert.ok(await page.locator("main").isHidden());
  assert.equal(await text(page, "#report-device"), "Front desk");
  assert.match(await text(page, "#report-date"), /^Date: \w+ \d{1,2}, \d{4}$/);
  const rows = await page.locator("#report-rows tr").allInnerTexts();
  assert.equal(rows.length, 1);
  assert.match(rows[0], /Replaced "toner"\nand tested\n?\t00:01:01$/);
  assert.equal(await text(page, "#report-total"), "00:01:01");
  assert.equal(await text(page, "#report-printed-by"), "Printed by: Ann Lee <ann.lee@example.com>");
  assert.match(await text(page, "#report-printed-at"), /^Printed at: .+/);
  await page.evaluate(() => window.dispatchEvent(new Event("afterprint")));
  await page.emulateMedia({ media: "screen" });
  assert.equal(await page.title(), "OVRA Telvo — Activity Analysis");
  assert.ok(await page.locator("#service-report").isHidden());
  assert.deepEqual(errors, []);
  await context.close();
});

test("an empty history shows every empty state", async () => {
  const { page, context, errors } = await openPage(writePage("empty", ["--empty"]));
  assert.equal(await text(page, "#card-sessions"), "0");
  assert.equal(await text(page, "#card-total"), "0 h");
  assert.equal(await text(page, "#chart-usage"), "No matching connection history");
  assert.equal(await text(page, "#chart-overview"), "No matching connection history");
  assert.equal(await text(page, "#table-clients"), "No matching data");
  assert.equal(await text(page, "#table-accessors"), "No matching data");
  await page.click("#open-nav");
  await page.click(".drawer nav button[data-view=history]");
  assert.equal(await text(page, "#group-count"), "0 connections");
  assert.equal(await text(page, "#group-list"), "No matching connections");
  assert.deepEqual(errors, []);
  await context.close();
});

test("the page fits a 390-pixel screen, shows whole placeholders and prints its bars", async () => {
  const { page, context, errors } = await openPage(writePage("narrow"));
  await page.setViewportSize({ width: 390, height: 800 });
  const sideways = () => page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  assert.equal(await sideways(), 0);
  // Each search box is wide enough for its whole placeholder.
  const cut = async (selector) => page.evaluate((sel) => {
    const input = document.querySelector(sel);
    const style = getComputedStyle(input);
    const ctx = document.createElement("canvas").getContext("2d");
    ctx.font = `${style.fontSize} ${style.fontFamily}`;
    const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return ctx.measureText(input.placeholder).width > room;
  }, selector);
  assert.equal(await cut("#filter-search"), false);
  await page.click("#open-nav");
  await page.click(".drawer nav button[data-view=history]");
  assert.equal(await sideways(), 0);
  assert.equal(await cut("#group-search"), false);
  await page.setViewportSize({ width: 1280, height: 800 });
  assert.equal(await cut("#group-search"), false);
  await page.click("#open-nav");
  await page.click(".drawer nav button[data-view=analysis]");
  // Printed, the bars keep their colours (browsers drop backgrounds by default).
  await page.emulateMedia({ media: "print" });
  const adjust = await page.evaluate(() =>
    [".bar .fill", ".bar .track"].map((s) => getComputedStyle(document.querySelector(s)).printColorAdjust));
  assert.deepEqual(adjust, ["exact", "exact"]);
  assert.deepEqual(errors, []);
  await context.close();
});
