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

// The window's view, or only the part `selector` names. Chromium now and
// then refuses a capture ("Unable to capture screenshot", mostly the first
// one after the browser starts) and takes the same one when asked again.
async function screenshot(page, name, selector) {
  const file = path.join(shots, "launcher-" + name + ".png");
  const capture = () => selector ? page.locator(selector).screenshot({ path: file }) : page.screenshot({ path: file });
  for (let attempt = 1; ; attempt++) {
    try {
      await capture();
      break;
    } catch (e) {
      if (attempt === 3 || !String(e).includes("Unable to capture screenshot")) throw e;
    }
  }
  assert.ok(fs.statSync(file).size > 5000, "screenshot of " + name + " holds a rendered page");
}

// The launcher's answer to what the page sent: a recorded state, with
// `changes` laid over it, whose revision is past every one pushed before.
let answers = 1000;
async function reply(page, name, changes = {}) {
  assert.ok(states[name], "recorded state " + name);
  const state = { ...JSON.parse(states[name]), ...changes, revision: answers++ };
  await page.evaluate((json) => window.__telvoUpdate(JSON.parse(json)), JSON.stringify(state));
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
  await reply(page, "signed_out");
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
  await reply(page, "otp_sent");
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
  // The line comes whole from the launcher; the page adds nothing to it.
  assert.match(await text(page, "#last-connection"), /^Last connection: (?!Last connection)/);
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
    await reply(page, "signed_in");
  }
  await page.fill("#remote-id", "987654321");
  await page.press("#remote-id", "Enter");
  assert.deepEqual(await posted(page), [
    '{"action":"copy_id","id":"123456789"}',
    '{"action":"connect","id":"123456789"}',
    '{"action":"connect","id":"987654321"}',
  ]);
  assert.equal(await text(page, "#connect-hint"), "");

  await reply(page, "signed_in");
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
  await page.selectOption("#access-fps", "10");
  await page.fill("#access-port", "7070");
  await push(page, "signed_in");  // edits survive the next push
  await page.click("#save-access");
  await page.click("#view-recordings");
  await page.click("#choose-folder");
  await page.click("#logout");
  assert.deepEqual(await posted(page), [
    '{"action":"access_config","id":"accept_all","notes":"111222333\\n444555666","enabled":false,"fps":10,"port":7070,' +
      '"allow_input":true,"allow_clipboard":false,"allow_files":false,"lock_after_session":true}',
    '{"action":"view_recordings"}',
    '{"action":"choose_recording_folder"}',
    '{"action":"logout"}',
  ]);
  assert.deepEqual(errors, []);
  await context.close();
});

// The access choice decides who gets in unasked, so each label must say what
// its mode does: the mode the page posts, and the mode a pushed state shows,
// are checked against the words beside the radio button.
test("each access mode is labelled with what it does, in what it posts and what it shows", async () => {
  const modes = [
    { state: "accept_all", mode: "accept_all", label: "Accept every request automatically" },
    { state: "signed_in", mode: "ask", label: "Ask for approval unless the Controller is listed" },
  ];
  const checkedLabel = (page) =>
    page.evaluate(() => document.querySelector('input[name="access-mode"]:checked').parentElement.textContent.trim());
  for (const { state, mode, label } of modes) {
    const { page, context, errors } = await openPage();
    await push(page, state);
    assert.equal(await checkedLabel(page), label, "state " + state + " shows its mode's label");
    await page.click("#save-access");
    assert.equal(JSON.parse((await posted(page))[0]).id, mode, "unchanged choice posts " + mode);
    await reply(page, state);
    const other = modes.find((m) => m.mode !== mode);
    await page.locator("#access label", { hasText: other.label }).click();
    assert.equal(await checkedLabel(page), other.label);
    await page.click("#save-access");
    assert.equal(JSON.parse((await posted(page))[0]).id, other.mode, "the label \"" + other.label + "\" posts " + other.mode);
    assert.deepEqual(errors, []);
    await context.close();
  }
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
  await reply(page, "signed_in");
  assert.equal(await visible(page, "#incoming"), false, "a request taken closes its prompt");
  await push(page, "incoming");
  assert.equal(await visible(page, "#incoming"), true, "a request that comes back prompts again");
  assert.equal(await text(page, "#incoming-error"), "");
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
  const session = JSON.parse(states.session);
  await reply(page, "session", { pending: session.pending.slice(1) });
  assert.equal(await visible(page, "#workdone"), true, "the next row prompts once the first is stored");
  assert.equal(await text(page, "#workdone-device"), "Front desk");
  assert.equal(await page.inputValue("#workdone-text"), "");
  await page.click("#workdone-skip");
  await reply(page, "session", { pending: [] });
  assert.equal(await visible(page, "#workdone"), false, "no row left, no prompt");
  await page.click("#sessions li .disconnect");
  assert.deepEqual(await posted(page), [
    '{"action":"comment","id":"555000111","history_id":"H2","comment":"Fixed the printer"}',
    '{"action":"skip","id":"987654321","history_id":"H3"}',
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
  assert.equal(await text(page, "#presenting-title"), markup);
  assert.ok((await text(page, "#attendees")).includes(markup));
  assert.ok((await text(page, "#presenting-chat")).includes(markup + ": " + markup));
  assert.ok((await text(page, "#invitations")).includes(markup));
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(errors, []);
  await context.close();
});

// The notes of a presentation action, as the page builds them: JSON text.
const notes = (action, value) => JSON.stringify({ action, notes: JSON.stringify(value) });

test("presentations: capture choices, a local recording, a live start, lookup, joining and invitations", async () => {
  const { page, context, errors } = await openPage();
  await push(page, "presentations");
  assert.equal(await visible(page, "#presentations"), true);
  assert.equal(await visible(page, "#present-choices"), true);
  assert.deepEqual(await page.locator("#present-screen option").allInnerTexts(), ["Screen 1, main (1920 × 1080)", "Screen 2 (1280 × 720)"]);
  assert.equal(await page.inputValue("#present-mic"), "mic-b", "the default microphone is chosen");
  assert.equal(await page.inputValue("#present-camera"), "off");
  assert.match(await text(page, "#present-choices"), /Speakers/);
  await screenshot(page, "presentations", "#presentations");

  await page.click("#start-presentation");
  await page.click("#presentation-devices");
  assert.deepEqual(await posted(page), [
    notes("start_presentation", { screen: 0, systemAudio: true, microphone: "mic-b", separateTracks: false, fps: 15, camera: "off", cameraCorner: "bottom-right" }),
    '{"action":"presentation_devices"}',
  ]);

  await page.selectOption("#present-screen", "1");
  await page.selectOption("#present-fps", "30");
  await page.selectOption("#present-mic", "off");
  await page.selectOption("#present-camera", "cam-1");
  await page.selectOption("#present-corner", "top-left");
  await page.uncheck("#present-system-audio");
  await page.check("#present-separate");
  await push(page, "presentations");  // the choices survive the next push
  await page.fill("#broadcast-title", "  Weekly review ");
  await page.check("#broadcast-record");
  await page.fill("#broadcast-invite", "111-222-333, Ann@Example.COM;bob@x.org\n 444555666 ");
  await page.click("#start-broadcast");
  assert.deepEqual(await posted(page), [
    notes("start_broadcast", {
      title: "Weekly review", record: true, inviteDeviceIds: ["111222333", "444555666"], inviteEmails: ["ann@example.com", "bob@x.org"],
      screen: 1, systemAudio: false, microphone: "off", separateTracks: true, fps: 30, camera: "cam-1", cameraCorner: "top-left",
    }),
  ]);

  await page.fill("#presentation-code", " XYZ789 ");
  await page.click("#presentation-lookup");
  assert.match(await text(page, "#join-preview"), /Demo day/);
  await page.click("#join-presentation");
  await page.click("#clear-join");
  const invitation = page.locator("#invitations li");
  assert.equal(await invitation.count(), 1);
  assert.match(await invitation.innerText(), /Weekly review — Cara Diaz · cara@example.com/);
  await invitation.locator(".join-invitation").click();
  await invitation.locator(".decline-invitation").click();
  assert.deepEqual(await posted(page), [
    '{"action":"presentation_lookup","notes":"XYZ789"}',
    '{"action":"join_presentation","id":"555666777"}',
    '{"action":"clear_join_preview","id":"555666777"}',
    '{"action":"join_presentation","id":"123456789"}',
    '{"action":"decline_presentation","id":"123456789"}',
  ]);

  await push(page, "presentation_recording");
  assert.equal(await visible(page, "#present-setup"), false, "no new presentation while one is recorded");
  assert.match(await text(page, "#presentation-recording"), /presentation_20260101_120000\.mp4/);
  assert.deepEqual(errors, []);
  await context.close();
});

test("presenting: attendees, the presenter's commands, invitations, chat and the attendance export", async () => {
  const { page, context, errors } = await openPage();
  await push(page, "presenting");
  assert.equal(await visible(page, "#presenting-box"), true);
  assert.equal(await visible(page, "#present-setup"), false);
  assert.equal(await visible(page, "#join-box"), false);
  assert.equal(await text(page, "#presenting-code"), "ABC123");
  assert.match(await text(page, "#presenting-count"), /^2 watching of 50$/);
  assert.equal(await text(page, "#presenting-message"), "Invited 2");
  assert.equal(await text(page, "#attendance-count"), "1 attendance row");
  assert.match(await text(page, "#presenting-chat"), /Finn Ho: Hello everyone/);
  await screenshot(page, "presenting", "#presentations");

  const eve = page.locator('#attendees li[data-attendee="a1"]');
  const finn = page.locator('#attendees li[data-attendee="a2"]');
  const gus = page.locator('#attendees li[data-attendee="a3"]');
  assert.equal(await eve.locator(".speak").count(), 0, "a waiting attendee is admitted or denied");
  await eve.locator(".admit").click();
  await eve.locator(".deny").click();
  await push(page, "presenting");  // a push between clicks keeps the buttons
  assert.equal(await finn.locator(".admit").count(), 0);
  await finn.locator(".speak").click();
  await finn.locator(".lower-hand").click();
  await finn.locator(".remove").click();
  assert.equal(await gus.locator(".lower-hand").count(), 0);
  assert.equal(await gus.locator(".speak").innerText(), "Stop speaking");
  await gus.locator(".speak").click();
  for (const id of ["#present-admit-all", "#present-mute-all", "#present-lock", "#present-chat-enabled", "#present-camera-visible",
                    "#present-record", "#export-attendance", "#present-end"])
    await page.click(id);
  await page.fill("#present-invite", "111-222-333 eve@example.com");
  await page.click("#presentation-invite");
  assert.deepEqual(await page.locator("#present-chat-to option").evaluateAll((o) => o.map((x) => x.value)), ["all", "a2", "a3"]);
  await page.selectOption("#present-chat-to", "a2");
  await page.fill("#present-chat-text", "  Hi Finn ");
  await page.press("#present-chat-text", "Enter");
  await page.fill("#present-chat-text", "Welcome all");
  await page.selectOption("#present-chat-to", "all");
  await page.click("#present-chat-send");
  const command = (value) => notes("presentation_command", value);
  assert.deepEqual(await posted(page), [
    command({ command: "admit", attendee: "a1" }),
    command({ command: "deny", attendee: "a1" }),
    command({ command: "speak", allowed: true, attendee: "a2" }),
    command({ command: "lowerHand", attendee: "a2" }),
    command({ command: "remove", attendee: "a2" }),
    command({ command: "speak", allowed: false, attendee: "a3" }),
    command({ command: "admitAll" }),
    command({ command: "muteAll" }),
    command({ command: "lock", locked: true }),
    command({ command: "chatEnabled", enabled: false }),
    command({ command: "camera", visible: false }),
    command({ command: "record" }),
    '{"action":"export_attendance"}',
    command({ command: "end" }),
    '{"action":"presentation_invite","notes":"111-222-333 eve@example.com"}',
    command({ command: "chat", text: "Hi Finn", to: "a2" }),
    command({ command: "chat", text: "Welcome all", to: "all" }),
  ]);

  await push(page, "presenting_locked");
  assert.equal(await text(page, "#present-lock"), "Unlock");
  assert.equal(await visible(page, "#present-record"), false, "a recording runs already");
  assert.equal(await visible(page, "#presenting-chat-row"), false, "chat is off");
  assert.match(await text(page, "#presenting-recording"), /presentation_20260101_120000\.mp4/);
  await page.click("#present-lock");
  await page.click("#present-chat-enabled");
  await page.click("#present-camera-visible");
  assert.deepEqual(await posted(page), [
    command({ command: "lock", locked: false }),
    command({ command: "chatEnabled", enabled: true }),
    command({ command: "camera", visible: true }),
  ]);
  assert.deepEqual(errors, []);
  await context.close();
});

test("watching: microphone, hand, chat and leaving", async () => {
  const { page, context, errors } = await openPage();
  await push(page, "watching");
  assert.equal(await visible(page, "#watching-box"), true);
  assert.equal(await visible(page, "#present-setup"), false);
  assert.equal(await text(page, "#watching-presenter"), "Cara Diaz");
  assert.match(await text(page, "#watching-flags"), /Paused by the presenter/);
  assert.match(await text(page, "#watching-chat"), /Cara Diaz: Welcome/);
  await screenshot(page, "watching", "#presentations");
  await page.click("#watch-mic");
  await page.click("#watch-hand");
  await page.fill("#watch-chat-text", "A question");
  await page.check("#watch-chat-presenter");
  await page.click("#watch-chat-send");
  await page.fill("#watch-chat-text", "Thanks");
  await page.uncheck("#watch-chat-presenter");
  await page.press("#watch-chat-text", "Enter");
  await page.click("#watch-chat-send");  // an empty message is not sent
  await page.click("#leave-presentation");
  const command = (value) => notes("watch_command", value);
  assert.deepEqual(await posted(page), [
    command({ command: "mic", muted: false }),
    command({ command: "hand", raised: true }),
    command({ command: "chat", text: "A question", to: "presenter" }),
    command({ command: "chat", text: "Thanks", to: "all" }),
    '{"action":"leave_presentation"}',
  ]);
  assert.deepEqual(errors, []);
  await context.close();
});

test("without presentations in the build nothing of them is shown", async () => {
  const { page, context, errors } = await openPage();
  await push(page, "presentation_unsupported");
  assert.equal(await visible(page, "#dashboard"), true);
  assert.equal(await visible(page, "#presentations"), false);
  const shown = await page.evaluate(() => document.body.innerText);
  for (const word of ["Presentations", "Weekly review", "Present live", "Watching", "ABC123", "Join a presentation"])
    assert.equal(shown.includes(word), false, word + " is not shown");
  assert.deepEqual(errors, []);
  await context.close();
});

test("the library's Save says why it cannot take a Device ID", async () => {
  const { page, context, errors } = await openPage();
  await push(page, "signed_in");
  for (const bad of ["12345678", "abc-def-ghi", "1234567890", ""]) {
    await page.fill("#save-id", bad);
    await page.click("#save-device");
    assert.equal(await text(page, "#save-hint"), "A Device ID has nine digits.", bad);
  }
  await page.fill("#save-id", "555 000 111");
  await page.click("#save-device");
  assert.equal(await text(page, "#save-hint"), "");
  assert.deepEqual(await posted(page), ['{"action":"save","id":"555000111","name":""}']);
  assert.deepEqual(errors, []);
  await context.close();
});

test("the library reads as words: local times, one connection, a device named once, history in words, frame rates the settings take", async () => {
  const { page, context, errors } = await openPage();
  const state = JSON.parse(states.signed_in);
  state.devices[0].displayName = "Device 518-014-618";
  state.devices[0].deviceId = "518014618";
  state.devices[0].totalConnectionCount = 1;
  state.history[0].direction = "INCOMING";
  state.history[0].status = "interrupted";
  await page.evaluate((json) => window.__telvoUpdate(JSON.parse(json)), JSON.stringify(state));
  const first = await page.locator("#devices li").nth(0).innerText();
  assert.equal(first.split("518-014-618").length - 1, 1, first);
  assert.match(first, /\b1 connection\b(?!s)/);
  const local = await page.evaluate((t) => new Date(t).toLocaleString(), state.devices[0].lastConnectedAt);
  assert.ok(first.includes("last " + local), first);
  assert.doesNotMatch(first, /\d{4}-\d\d-\d\dT\d\d:\d\d/);
  assert.match(await page.locator("#devices li").nth(1).innerText(), /\b\d+ connections\b/);
  const row = await page.locator("#history li").nth(0).innerText();
  const connected = await page.evaluate((t) => new Date(t).toLocaleString(), state.history[0].connectedAt);
  assert.ok(row.startsWith("Incoming · interrupted · " + connected), row);
  assert.deepEqual(await page.locator("#access-fps option").evaluateAll((os) => os.map((o) => o.value)),
    ["1", "2", "5", "10", "15"]);
  // My devices: the registration time as a local time too.
  const registered = await page.locator("#registered-list li").allInnerTexts();
  assert.equal(registered.length, 2);
  for (const [i, d] of state.registeredDevices.entries()) {
    const at = await page.evaluate((t) => new Date(t).toLocaleString(), d.registeredAt);
    assert.ok(registered[i].endsWith((d.online ? "online" : "offline") + " · " + at), registered[i]);
    assert.doesNotMatch(registered[i], /\d{4}-\d\d-\d\dT\d\d:\d\d/);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

// What the page sends waits for the launcher's answer: the first state whose
// revision is past the one the page had when it sent it. The window pushes
// unchanged states in between; through them the control stays busy, a second
// try sends nothing and the action's result is not read yet. "Launcher busy"
// with the same revision means the action was dropped: the control is free.
const BUSY = "Launcher busy; retry the action";
const GENERIC = "The requested operation could not be completed.";
const sessionRows = () => JSON.parse(states.session).pending;
const waits = [
  {
    name: "connect, answered with its status",
    state: "signed_in",
    control: "#connect",
    send: async (page) => { await page.fill("#remote-id", "987654321"); await page.click("#connect"); },
    again: (page) => page.press("#remote-id", "Enter"),
    sent: '{"action":"connect","id":"987654321"}',
    answer: { status: "Remote device not found. Please check the ID and try again.", connectAttempt: 1 },
    result: async (page) =>
      assert.equal(await text(page, "#status-line"), "Remote device not found. Please check the ID and try again."),
  },
  {
    name: "a library row's Connect waits too, also after its row is drawn again",
    state: "signed_in",
    control: "#devices li:nth-child(1) .connect-device",
    send: async (page) => {
      await page.click("#devices li:nth-child(1) .connect-device");
      await page.click("#devices li:nth-child(1) .edit-device");
      assert.equal(await page.isDisabled("#devices li:nth-child(2) .connect-device"), true, "a row drawn again waits too");
    },
    again: async (page) => {
      await page.click("#connect", { force: true });
      await page.click("#devices li:nth-child(2) .connect-device", { force: true });
    },
    sent: '{"action":"connect","id":"987654321"}',
    answer: {},
    result: async (page) => {
      await page.click("#devices li:nth-child(2) .connect-device");
      assert.deepEqual(await posted(page), ['{"action":"connect","id":"555000111"}']);
    },
  },
  {
    name: "a library save, refused, can be sent again",
    state: "signed_in",
    control: "#save-device",
    send: async (page) => { await page.fill("#save-id", "555000111"); await page.click("#save-device"); },
    sent: '{"action":"save","id":"555000111","name":""}',
    answer: { status: "This Remote ID is already in the Connection List." },
    result: async (page) => {
      assert.equal(await text(page, "#status-line"), "This Remote ID is already in the Connection List.");
      await page.click("#save-device");
      assert.deepEqual(await posted(page), ['{"action":"save","id":"555000111","name":""}']);
    },
  },
  {
    name: "saved access settings stay as sent until the answer, then show what the launcher holds",
    state: "signed_in",
    control: "#save-access",
    send: async (page) => { await page.fill("#access-port", "7070"); await page.click("#save-access"); },
    sent: '{"action":"access_config","id":"ask","notes":"","enabled":false,"fps":15,"port":7070,' +
      '"allow_input":false,"allow_clipboard":false,"allow_files":false,"lock_after_session":false}',
    meanwhile: async (page) => assert.equal(await page.inputValue("#access-port"), "7070"),
    answer: { status: GENERIC },
    result: async (page) => assert.equal(await page.inputValue("#access-port"), "0"),
  },
  {
    name: "a history comment keeps its row as typed until the answer, then shows what the launcher holds",
    state: "signed_in",
    control: "#history li .history-comment",
    send: async (page) => {
      await page.fill("#history li .history-comment-text", "Replaced toner");
      await page.click("#history li .history-comment");
    },
    sent: '{"action":"history_comment","id":"987654321","history_id":"H1","comment":"Replaced toner"}',
    meanwhile: async (page) => assert.equal(await page.inputValue("#history li .history-comment-text"), "Replaced toner"),
    answer: { status: GENERIC },
    result: async (page) => assert.equal(await page.inputValue("#history li .history-comment-text"), "Printer driver updated"),
  },
  {
    name: "a Work Done comment that is not stored keeps its prompt and shows why",
    state: "session",
    control: "#workdone-save",
    send: async (page) => { await page.fill("#workdone-text", "Fixed"); await page.click("#workdone-save"); },
    again: (page) => page.click("#workdone-skip", { force: true }),
    sent: '{"action":"comment","id":"555000111","history_id":"H2","comment":"Fixed"}',
    meanwhile: async (page) => {
      assert.equal(await visible(page, "#workdone"), true);
      assert.equal(await text(page, "#workdone-error"), "");
    },
    answer: { status: GENERIC },
    result: async (page) => {
      assert.equal(await visible(page, "#workdone"), true);
      assert.equal(await text(page, "#workdone-error"), GENERIC);
      assert.equal(await page.inputValue("#workdone-text"), "Fixed");
      await page.click("#workdone-save");
      assert.deepEqual(await posted(page), ['{"action":"comment","id":"555000111","history_id":"H2","comment":"Fixed"}']);
    },
  },
  {
    name: "a stored Work Done comment closes its prompt for the next row",
    state: "session",
    control: "#workdone-skip",
    send: (page) => page.click("#workdone-skip"),
    sent: '{"action":"skip","id":"555000111","history_id":"H2"}',
    meanwhile: async (page) => assert.equal(await text(page, "#workdone-device"), "Lab"),
    answer: { pending: sessionRows().slice(1) },
    result: async (page) => {
      assert.equal(await text(page, "#workdone-device"), "Front desk");
      assert.equal(await text(page, "#workdone-error"), "");
    },
  },
  {
    name: "an accepted request closes its prompt",
    state: "incoming",
    control: "#accept",
    send: (page) => page.click("#accept"),
    again: (page) => page.click("#reject", { force: true }),
    sent: '{"action":"accept","id":"sess-in-1"}',
    meanwhile: async (page) => assert.equal(await visible(page, "#incoming"), true),
    answer: { incoming: null },
    result: async (page) => assert.equal(await visible(page, "#incoming"), false),
  },
  {
    name: "a request the launcher still holds after the answer shows why in its prompt",
    state: "incoming",
    control: "#reject",
    send: (page) => page.click("#accept"),
    sent: '{"action":"accept","id":"sess-in-1"}',
    meanwhile: async (page) => assert.equal(await text(page, "#incoming-error"), ""),
    answer: { status: "The incoming connection could not be prepared." },
    result: async (page) => {
      assert.equal(await visible(page, "#incoming"), true);
      assert.equal(await text(page, "#incoming-error"), "The incoming connection could not be prepared.");
      await page.click("#reject");
      assert.deepEqual(await posted(page), ['{"action":"reject","id":"sess-in-1"}']);
    },
  },
  {
    name: "a ticked box shows the tick until the answer; dropped, it shows the state and can send again",
    state: "signed_in",
    changes: { reportingEmail: "coord@example.com" },
    control: "#report-include-notes",
    send: (page) => page.click("#report-include-notes"),
    sent: '{"action":"report_notes","enabled":true}',
    meanwhile: async (page) => assert.equal(await page.isChecked("#report-include-notes"), true),
    busy: true,
    result: async (page) => {
      assert.equal(await page.isChecked("#report-include-notes"), false);
      await page.click("#report-include-notes");
      assert.deepEqual(await posted(page), ['{"action":"report_notes","enabled":true}']);
    },
  },
  {
    name: "a sign-in code request dropped by a busy launcher can be sent again",
    state: "signed_out",
    control: "#request-otp",
    send: (page) => page.click("#request-otp"),
    again: (page) => page.press("#signin-email", "Enter"),
    sent: '{"action":"request_otp","name":"Ann Lee","id":"ann@example.com"}',
    busy: true,
    result: async (page) => {
      assert.equal(await text(page, "#status-line"), BUSY);
      await page.press("#signin-email", "Enter");
      assert.deepEqual(await posted(page), ['{"action":"request_otp","name":"Ann Lee","id":"ann@example.com"}']);
    },
  },
  {
    name: "a busy line that stood before the click is no answer",
    state: "signed_in",
    changes: { status: BUSY },
    control: "#refresh",
    send: (page) => page.click("#refresh"),
    sent: '{"action":"refresh"}',
    answer: { status: "Ready" },
    result: async (page) => {
      await page.click("#refresh");
      assert.deepEqual(await posted(page), ['{"action":"refresh"}']);
    },
  },
  {
    name: "the first state after loading is no answer",
    state: "signed_in",
    before: true,
    control: "#refresh",
    send: (page) => page.evaluate(() => document.getElementById("refresh").click()),
    sent: '{"action":"refresh"}',
    answer: {},
    result: async (page) => {
      await page.click("#refresh");
      assert.deepEqual(await posted(page), ['{"action":"refresh"}']);
    },
  },
];

test("an action waits for a state past the revision it was sent at, or for a busy launcher", async () => {
  for (const c of waits) {
    const { page, context, errors } = await openPage();
    const first = { ...JSON.parse(states[c.state]), ...(c.changes || {}) };
    const pushState = (s) => page.evaluate((json) => window.__telvoUpdate(JSON.parse(json)), JSON.stringify(s));
    if (!c.before) await pushState(first);
    await c.send(page);
    assert.deepEqual(await posted(page), [c.sent], c.name);
    for (let tick = 0; tick < 3; tick++) {
      await pushState(first);
      assert.equal(await page.getAttribute(c.control, "aria-busy"), "true", c.name + ": busy through unchanged states");
      assert.equal(await page.isDisabled(c.control), true, c.name);
      await (c.again || ((p) => p.click(c.control, { force: true })))(page);
      assert.deepEqual(await posted(page), [], c.name + ": not sent twice");
      if (c.meanwhile) await c.meanwhile(page);
    }
    await pushState(c.busy ? { ...first, status: BUSY } : { ...first, ...c.answer, revision: first.revision + 1 });
    assert.equal(await page.getAttribute(c.control, "aria-busy"), null, c.name + ": the answer ends the wait");
    await c.result(page);
    assert.deepEqual(errors, [], c.name);
    await context.close();
  }
});
