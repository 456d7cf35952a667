// The presentation page in Chromium: the program's own page, with the role
// and mode set as a window sets them, and the push scripts the windows run.
// Each role and mode shows what it should, every control posts its exact
// message, outside texts stay text, and a push that only moves the clock
// leaves the chat in place.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { pathToFileURL } = require("node:url");
const { chromium } = require("playwright-core");

const fixture = process.env.TELVO_PRESENTATION_FIXTURE;
let browser;
let work;
let pageUrl;
const pushes = {};

before(async () => {
  assert.ok(fixture, "TELVO_PRESENTATION_FIXTURE names the fixture program");
  work = fs.mkdtempSync(path.join(os.tmpdir(), "presentation-page-"));
  execFileSync(fixture, [work]);
  pageUrl = pathToFileURL(path.join(work, "page.html")).href;
  for (const file of fs.readdirSync(work)) {
    if (file.endsWith(".js")) pushes[file.slice(0, -3)] = fs.readFileSync(path.join(work, file), "utf8");
  }
  browser = await chromium.launch({
    executablePath: process.env.TELVO_CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu"],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// A page view: the role and mode globals and the bridge, as the window's
// init scripts set them, before the page's own script.
async function openView(role, mode, size) {
  const context = await browser.newContext({ viewport: size || { width: 1200, height: 700 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  await page.addInitScript(([r, m]) => {
    window.__role = r;
    window.__mode = m;
    window.__posted = [];
    window.ipc = { postMessage: (text) => window.__posted.push(text) };
  }, [role, mode]);
  await page.goto(pageUrl);
  return { page, context, errors };
}

async function push(page, name) {
  assert.ok(pushes[name], "recorded push " + name);
  await page.evaluate(pushes[name]);
}

async function posted(page) {
  return page.evaluate(() => window.__posted.splice(0));
}

// Messages other than the page's own size reports.
async function actions(page) {
  return (await posted(page)).filter((m) => !m.startsWith('{"local":"size"'));
}

const text = (page, selector) => page.locator(selector).first().innerText();
const content = (page, selector) => page.locator(selector).first().textContent();
const count = (page, selector) => page.locator(selector).count();
const cmd = (action, notes) => JSON.stringify({ action, notes: JSON.stringify(notes) });

test("before the first push nothing is drawn; a null state draws the empty views", async () => {
  const { page, context, errors } = await openView("toolbar", "attendee");
  assert.deepEqual(await posted(page), ['{"local":"ready"}']);
  assert.equal(await page.evaluate(() => document.getElementById("root").childElementCount), 0);
  await push(page, "null");
  assert.equal(await text(page, ".tblock .title"), "Presentation");
  assert.match(await text(page, ".tblock .sub"), /Not watching/);
  const sizes = await posted(page);
  assert.equal(sizes.length, 1);
  assert.match(sizes[0], /^\{"local":"size","width":\d+\}$/);
  // The same state again draws nothing new and reports no size.
  const bar = await page.evaluateHandle(() => document.querySelector(".bar"));
  await push(page, "null");
  assert.equal(await bar.evaluate((n) => n.isConnected), true);
  assert.deepEqual(await posted(page), []);
  await context.close();

  const panel = await openView("panel", "presenter");
  await push(panel.page, "null");
  assert.equal(await text(panel.page, "#root"), "Starting the presentation\u2026");
  assert.deepEqual(errors.concat(panel.errors), []);
  await panel.context.close();
});

test("attendee toolbar: status, controls and the exact message of each", async () => {
  const { page, context, errors } = await openView("toolbar", "attendee");
  await push(page, "attendee");
  assert.equal(await text(page, ".tblock .title"), "Quarterly review");
  assert.match(await text(page, ".tblock .sub"), /Live/);
  assert.match(await text(page, ".tblock .sub"), /Presented by Ann Lee/);
  assert.equal(await page.inputValue("[data-name=volume]"), "60");
  await posted(page);
  const clicks = [
    ["hand", cmd("watch_command", { command: "hand", raised: true })],
    ["record", '{"local":"record"}'],
    ["chat", '{"local":"panel","panel":"chat"}'],
    ["sound", '{"local":"mute"}'],
    ["fullscreen", '{"local":"fullscreen"}'],
    ["leave", '{"local":"leave"}'],
  ];
  for (const [name, message] of clicks) {
    await page.click(`[data-name=${name}]`);
    assert.deepEqual(await actions(page), [message], name);
  }
  await page.$eval("[data-name=volume]", (slider) => {
    slider.value = "35";
    slider.dispatchEvent(new Event("input", { bubbles: true }));
  });
  assert.deepEqual(await actions(page), ['{"local":"volume","volume":35}']);
  await page.keyboard.press("m");
  await page.keyboard.press("F11");
  assert.deepEqual(await actions(page), ['{"local":"mute"}', '{"local":"fullscreen"}']);
  // Unread chat lines show on the Chat button until the panel is open.
  assert.equal(await text(page, "[data-name=chat] .badge"), "2");
  await push(page, "attendee_panel");
  assert.equal(await count(page, "[data-name=chat] .badge"), 0);

  await push(page, "attendee_speaking");
  assert.match(await text(page, ".bar"), /Use headphones/);
  assert.equal(await count(page, "[data-name=hand]"), 0);
  await page.click("[data-name=mic]");
  assert.deepEqual(await actions(page), [cmd("watch_command", { command: "mic", muted: true })]);
  assert.deepEqual(errors, []);
  await context.close();
});

test("attendee panel: chat to everyone or the presenter, and chat turned off", async () => {
  const { page, context, errors } = await openView("panel", "attendee");
  await push(page, "attendee_panel");
  assert.match(await text(page, ".msgs"), /Welcome/);
  assert.match(await text(page, ".msg.mine .head"), /private/);
  await posted(page);
  await page.fill("[data-name=chat-box]", "   ");
  await page.press("[data-name=chat-box]", "Enter");
  assert.deepEqual(await posted(page), []);
  await page.fill("[data-name=chat-box]", "First");
  await page.press("[data-name=chat-box]", "Shift+Enter");
  await page.type("[data-name=chat-box]", "second");
  await page.selectOption("[data-name=send-to]", "presenter");
  await page.press("[data-name=chat-box]", "Enter");
  assert.deepEqual(await posted(page), [cmd("watch_command", { command: "chat", text: "First\nsecond", to: "presenter" })]);
  assert.equal(await page.inputValue("[data-name=chat-box]"), "");
  await page.click("[data-name=close]");
  assert.deepEqual(await posted(page), ['{"local":"panel","panel":""}']);

  await push(page, "attendee_chat_off");
  assert.match(await text(page, ".panel"), /The presenter turned chat off\./);
  assert.equal(await count(page, "textarea"), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test("presenter toolbar: the pill, the bar and the end confirmation", async () => {
  const { page, context, errors } = await openView("toolbar", "presenter");
  await push(page, "presenter_collapsed");
  const pill = await text(page, ".pill");
  for (const part of ["Live", "1:02:03", "3 watching", "2 waiting", "\u270b 1"]) assert.ok(pill.includes(part), part);
  await push(page, "presenter_expanded");
  assert.equal(await text(page, ".tblock .title"), "Quarterly review");
  // Level bars: 0.2 fills 60 %, 0.32 already 100 %.
  assert.equal(await page.getAttribute("[data-level=mic] i", "style"), "width: 60%;");
  assert.equal(await page.getAttribute("[data-level=sound] i", "style"), "width: 100%;");
  assert.equal(await text(page, "[data-name=people] .badge"), "3");
  await posted(page);
  const clicks = [
    ["pause", ['{"local":"pause"}']],
    ["mic", ['{"local":"mic"}']],
    ["sound", ['{"local":"sound"}']],
    ["camera", ['{"local":"camera"}']],
    ["draw", ['{"local":"tool","tool":1}']],
    ["laser", ['{"local":"tool","tool":3}']],
    ["record", ['{"local":"record"}']],
    ["people", ['{"local":"panel","panel":"people"}']],
    ["chat", ['{"local":"panel","panel":"chat"}']],
  ];
  for (const [name, message] of clicks) {
    await page.click(`[data-name=${name}]`);
    assert.deepEqual(await actions(page), message, name);
  }
  await push(page, "presenter_drawing");
  assert.equal(await text(page, "[data-name=mic] .label"), "Unmute");
  await page.click("[data-name=done]");
  assert.deepEqual(await actions(page), ['{"local":"clear"}', '{"local":"tool","tool":0}']);

  await page.click("[data-name=end]");
  assert.equal(await content(page, ".confirm"), "End the presentation for everyone? CancelEnd presentation");
  assert.deepEqual(await actions(page), ['{"local":"pin","pinned":true}']);
  await page.click("[data-name=cancel]");
  assert.deepEqual(await actions(page), ['{"local":"pin","pinned":false}']);
  assert.equal(await count(page, ".confirm"), 0);
  await page.click("[data-name=end]");
  await page.click("[data-name=confirm-stop]");
  assert.deepEqual(await actions(page), ['{"local":"pin","pinned":true}', '{"local":"stop"}']);
  assert.deepEqual(errors, []);
  await context.close();
});

test("a push that only moves the clock and the levels updates them in place", async () => {
  const { page, context, errors } = await openView("toolbar", "presenter");
  await push(page, "presenter_expanded");
  const bar = await page.evaluateHandle(() => document.querySelector(".bar"));
  await push(page, "presenter_expanded_tick");
  assert.equal(await bar.evaluate((n) => n.isConnected), true);
  assert.equal(await text(page, "[data-clock]"), "1:02:04");
  assert.equal(await page.getAttribute("[data-level=mic] i", "style"), "width: 20%;");
  await context.close();

  const panel = await openView("panel", "presenter");
  await push(panel.page, "presenter_chat");
  const list = await panel.page.evaluateHandle(() => document.querySelector("[data-chat]"));
  await panel.page.click("[data-name=chat-box]");
  await panel.page.keyboard.type("half a sentence");
  await panel.page.keyboard.press("ArrowLeft");
  await panel.page.keyboard.press("ArrowLeft");
  await push(panel.page, "presenter_chat_tick");
  assert.equal(await list.evaluate((n) => n.isConnected), true);
  const caret = await panel.page.evaluate(() => [document.activeElement.value, document.activeElement.selectionStart]);
  assert.deepEqual(caret, ["half a sentence", 13]);
  assert.deepEqual(errors.concat(panel.errors), []);
  await panel.context.close();
});

test("presenter panel: every people and chat control posts its command", async () => {
  const { page, context, errors } = await openView("panel", "presenter");
  await push(page, "presenter_people");
  assert.equal(await text(page, ".idrow .id"), "123-456-789");
  const people = await text(page, ".scroll");
  assert.ok(people.includes("Waiting in the lobby (2)"));
  assert.ok(people.includes("In the presentation (3) \u00b7 up to 50"));
  // Raised hands first, then speakers.
  const order = await page.evaluate(() => Array.from(document.querySelectorAll(".row")).map((r) => r.dataset.attendee));
  assert.deepEqual(order, ["w1", "w2", "a2", "a1", "a3"]);
  await posted(page);
  const row = (id, name) => `[data-attendee=${id}] [data-name=${name}]`;
  const clicks = [
    [row("w1", "admit"), { command: "admit", attendee: "w1" }],
    [row("w2", "deny"), { command: "deny", attendee: "w2" }],
    ["[data-name=admit-all]", { command: "admitAll" }],
    [row("a2", "lower-hand"), { command: "lowerHand", attendee: "a2" }],
    [row("a2", "speak"), { command: "speak", attendee: "a2", allowed: true }],
    [row("a1", "speak"), { command: "speak", attendee: "a1", allowed: false }],
    ["[data-name=mute-all]", { command: "muteAll" }],
    ["[data-name=lock]", { command: "lock", locked: true }],
  ];
  for (const [selector, notes] of clicks) {
    await page.hover(selector.split(" ")[0]);
    await page.click(selector);
    assert.deepEqual(await posted(page), [cmd("presentation_command", notes)], selector);
  }
  await page.click("[data-name=attendance]");
  assert.deepEqual(await posted(page), ['{"action":"export_attendance","notes":""}']);

  await page.hover("[data-attendee=a3]");
  await page.click(row("a3", "remove"));
  assert.equal(await text(page, ".dialog h2"), "Remove Cy Quiet?");
  await page.click("[data-name=confirm-remove]");
  assert.deepEqual(await posted(page), ['{"local":"pin","pinned":true}', '{"local":"pin","pinned":false}',
    cmd("presentation_command", { command: "remove", attendee: "a3" })]);

  await page.click("[data-name=invite]");
  assert.equal(await count(page, ".dialog label.dev"), 2);
  await page.fill("[data-name=invite-other]", " , ,");
  await page.click("[data-name=send-invites]");
  assert.equal(await text(page, ".dialog .err"), "Choose or enter at least one person.");
  await page.check(".dialog label.dev input >> nth=0");
  await page.fill("[data-name=invite-other]", "bo@example.com");
  await page.click("[data-name=send-invites]");
  assert.deepEqual(await posted(page), ['{"local":"pin","pinned":true}', '{"local":"pin","pinned":false}',
    '{"action":"presentation_invite","notes":"987654321,bo@example.com"}']);
  assert.equal(await text(page, "#toast"), "Sending invitations\u2026");

  await push(page, "presenter_chat");
  await page.click("[data-name=chat-switch]");
  assert.deepEqual(await posted(page), [cmd("presentation_command", { command: "chatEnabled", enabled: false })]);
  await page.selectOption("[data-name=send-to]", "a2");
  await page.fill("[data-name=chat-box]", " Only you ");
  await page.click("[data-name=send]");
  assert.deepEqual(await posted(page), [cmd("presentation_command", { command: "chat", text: "Only you", to: "a2" })]);
  assert.match(await text(page, ".msg.mine .head"), /private to Bea Hand/);
  assert.deepEqual(errors, []);
  await context.close();
});

test("recorder mode: no live parts, and Stop asks to stop the recording", async () => {
  const { page, context, errors } = await openView("toolbar", "recorder");
  await push(page, "recorder_expanded");
  assert.equal(await text(page, ".tblock .title"), "Recording");
  assert.doesNotMatch(await text(page, ".bar"), /Live/);
  assert.equal(await count(page, "[data-name=people]"), 0);
  assert.equal(await count(page, "[data-name=chat]"), 0);
  assert.equal(await count(page, "[data-name=camera]"), 0);
  assert.equal(await text(page, "[data-name=end]"), "Stop");
  await page.click("[data-name=end]");
  assert.equal(await content(page, ".confirm"), "Stop recording? CancelStop recording");
  assert.deepEqual(errors, []);
  await context.close();
});

test("names, chat lines and titles with markup render as text and run nothing", async () => {
  const markup = '<img src=x onerror="window.__ran=1"></script><b>';
  for (const [role, mode, name] of [["toolbar", "attendee", "attendee_markup"], ["panel", "attendee", "attendee_markup"],
    ["panel", "presenter", "presenter_markup"]]) {
    const { page, context, errors } = await openView(role, mode);
    await push(page, name);
    assert.equal(await page.evaluate(() => window.__ran), undefined, name);
    assert.equal(await count(page, "#root img, #root script"), 0, name);
    assert.ok((await text(page, "#root")).includes(markup), name + " shows the text");
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test("a push while the pointer is pressed is drawn after its release", async () => {
  const { page, context, errors } = await openView("toolbar", "presenter");
  await push(page, "presenter_collapsed");
  const box = await page.locator(".pill").boundingBox();
  await page.mouse.move(box.x + 5, box.y + 5);
  await page.mouse.down();
  await push(page, "presenter_expanded");
  assert.equal(await count(page, ".pill"), 1, "nothing is redrawn under a pressed pointer");
  await page.mouse.up();
  await page.waitForFunction(() => document.querySelector(".bar") !== null);
  assert.equal(await count(page, ".pill"), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test("identifiers, clock and initials follow their formats", async () => {
  const { page, context, errors } = await openView("panel", "presenter");
  await push(page, "presenter_people");
  assert.equal(await text(page, ".idrow .id"), "123-456-789");
  const initials = await page.evaluate(() => Array.from(document.querySelectorAll(".avatar")).map((a) => a.firstChild.textContent));
  // Without a name the e-mail address gives them: w2@example.com is "WE".
  assert.deepEqual(initials, ["WO", "WE", "BH", "AS", "CQ"]);
  await context.close();
  const bar = await openView("toolbar", "presenter");
  await push(bar.page, "presenter_expanded");
  assert.equal(await text(bar.page, "[data-clock]"), "1:02:03");
  assert.deepEqual(errors.concat(bar.errors), []);
  await bar.context.close();
});

// A push of a state written here rather than by the fixture.
async function update(page, app, local) {
  await page.evaluate(([a, l]) => window.__update({ app: a, local: l }), [app, local]);
}

test("the collapsed toolbar reports its new width when the clock passes one hour", async () => {
  const { page, context, errors } = await openView("toolbar", "presenter");
  const app = { presenting: { id: "123456789", title: "Review", state: "live", attendees: [], chat: [] } };
  await update(page, app, { expanded: false, elapsedMs: 3598000 });
  await posted(page);
  // Within the hour the clock changes in place and the width stays.
  await update(page, app, { expanded: false, elapsedMs: 3599000 });
  assert.deepEqual(await posted(page), []);
  await update(page, app, { expanded: false, elapsedMs: 3600000 });
  assert.equal(await text(page, "[data-clock]"), "1:00:00");
  const sizes = await posted(page);
  assert.equal(sizes.length, 1);
  const width = JSON.parse(sizes[0]);
  assert.equal(width.local, "size");
  const pill = await page.evaluate(() => Math.ceil(document.querySelector(".pill").getBoundingClientRect().width));
  assert.equal(width.width, pill);
  assert.deepEqual(errors, []);
  await context.close();
});

test("the attendee limit shows only when the service set one", async () => {
  const { page, context, errors } = await openView("panel", "presenter");
  for (const [max, heading] of [[0, "In the presentation (1)"], [25, "In the presentation (1) \u00b7 up to 25"],
                                [undefined, "In the presentation (1)"]]) {
    const presenting = { id: "123456789", title: "Review", state: "live", chat: [],
                         attendees: [{ id: "a1", name: "Bob", state: "watching" }] };
    if (max !== undefined) presenting.maxAttendees = max;
    await update(page, { presenting }, { panel: "people" });
    const shown = await page.evaluate(() => Array.from(document.querySelectorAll(".section span")).map((s) => s.textContent));
    assert.ok(shown.includes(heading), JSON.stringify([max, shown]));
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test("the chat recipient list's entries are dark on light, readable wherever the engine draws the list", async () => {
  const { page, context, errors } = await openView("panel", "presenter");
  await push(page, "presenter_chat");
  const colours = await page.evaluate(() => {
    const option = document.querySelector("[data-name=send-to] option");
    const style = getComputedStyle(option);
    return [style.color, style.backgroundColor];
  });
  const luminance = (css) => {
    const [r, g, b] = css.match(/\d+/g).slice(0, 3).map((v) => {
      const s = Number(v) / 255;
      return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [text, ground] = colours.map(luminance);
  assert.ok(ground > text, JSON.stringify(colours));
  assert.ok((ground + 0.05) / (text + 0.05) >= 4.5, JSON.stringify(colours));
  assert.deepEqual(errors, []);
  await context.close();
});
