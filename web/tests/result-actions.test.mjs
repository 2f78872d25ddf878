// The follow-up action of a finished run and the addresses it opens.
process.env.TZ = "Europe/Vilnius";

import assert from "node:assert/strict";
import { test } from "node:test";
import {
  calendarUrl,
  looksLikeEmail,
  pickClaimToSearch,
  resultAction,
  scamSearchQuery,
  webSearchUrl,
} from "../src/result/actions.js";

const CAL = "https://calendar.example/calendar/render?action=TEMPLATE";

function calendarQuery(event) {
  const url = calendarUrl(event, CAL);
  if (url === null) return null;
  assert.ok(url.startsWith("https://calendar.example/calendar/render?action=TEMPLATE&"), url);
  return url.slice(url.indexOf("?") + 1);
}

test("calendar links", () => {
  const cases = [
    [
      { title: "Team call", start: "2025-03-14T09:30", end: null, allDay: false, location: "" },
      "action=TEMPLATE&text=Team+call&dates=20250314T093000%2F20250314T103000",
    ],
    [
      { title: "Late", start: "2025-03-14T23:30", allDay: false, location: "Room 2/B" },
      "action=TEMPLATE&text=Late&dates=20250314T233000%2F20250315T003000&location=Room+2%2FB",
    ],
    [
      { title: "Talk", start: "2025-03-14T09:00", end: "2025-03-14T11:15", allDay: false },
      "action=TEMPLATE&text=Talk&dates=20250314T090000%2F20250314T111500",
    ],
    [
      { title: "New year", start: "2025-12-31", end: null, allDay: true, location: "" },
      "action=TEMPLATE&text=New+year&dates=20251231%2F20260101",
    ],
    [
      { title: "Date only", start: "2025-02-28", allDay: false },
      "action=TEMPLATE&text=Date+only&dates=20250228%2F20250301",
    ],
    [
      { title: "Whole day with a time", start: "2024-02-28T10:00", allDay: true },
      "action=TEMPLATE&text=Whole+day+with+a+time&dates=20240228%2F20240229",
    ],
    [{ title: "No start", allDay: true }, null],
    [{ title: "Bad start", start: "next Tuesday" }, null],
    [{ title: "No day", start: "2025-02-30" }, null],
  ];
  for (const [event, query] of cases) {
    assert.equal(calendarQuery(event), query, JSON.stringify(event));
  }
});

test("web search links are form-urlencoded", () => {
  assert.equal(
    webSearchUrl("5G & masts / health?", "https://search.example/search"),
    "https://search.example/search?q=5G+%26+masts+%2F+health%3F",
  );
});

test("the claim to search: false first, then doubtful, then true, then any", () => {
  const c = (verdict, claim) => ({ verdict, claim, why: "" });
  const cases = [
    [[c("TIESA", "t"), c("ABEJOTINA", "a")], "a"],
    [[c("TIESA", "t"), c("ABEJOTINA", "a"), c("MELAS", "m")], "m"],
    [[c("TIESA", "t1"), c("TIESA", "t2")], "t1"],
    [[c("MANIPULIACIJA", "x")], "x"],
    [[], ""],
  ];
  for (const [claims, expected] of cases) assert.equal(pickClaimToSearch(claims), expected);
});

test("scam search query: the first domain, else the first six words quoted", () => {
  const cases = [
    [
      "Your parcel waits at HTTPS://Track.DPD-Parcels.com/x?id=1 pay now",
      "track.dpd-parcels.com scam",
    ],
    ["Log in at www.PayPa1.co.uk today", "www.paypa1.co.uk scam"],
    [
      "  Dear customer, your account   has been suspended today. Click",
      '"Dear customer, your account has been" scam',
    ],
    ["Short text", '"Short text" scam'],
    ["", '"" scam'],
    ["version 1.2 released", '"version 1.2 released" scam'],
  ];
  for (const [input, expected] of cases) assert.equal(scamSearchQuery(input), expected, input);
});

test("looks like an e-mail", () => {
  const cases = [
    ["From: Ann\nTo: Bob\nHello", true],
    ["Some text\nSubject : meeting", true],
    ["Tema: susitikimas", true],
    ["Write to ann.lee+work@mail.example.com about it", true],
    ["Hi, can we meet?", true],
    ["Hi Ann", true],
    ["Hiking is fun", false],
    ["Laba diena, Jonai", true],
    ["Gerb.Jonai", true],
    ["Dear all", true],
    ["Please send the report.\nRegards, Ann Lee", true],
    ["Thanks!!", true],
    ["Ačiū, Jonas Jonaitis", true],
    ["Su pagarba,\nJonas", true],
    [`Report attached.\nRegards, ${"A".repeat(41)}`, false],
    ["Report attached.\nRegards, Ann Lee +370 600 00000", false],
    ["A plain paragraph about weather.", false],
    ["", false],
  ];
  for (const [input, expected] of cases) assert.equal(looksLikeEmail(input), expected, input);
});

test("the action by mode", () => {
  const event = { title: "Call", start: "2025-03-14T09:30", allDay: false, location: "" };
  const run = (mode, original = "Plain text about nothing") => ({ mode, original, options: {} });
  const facts = [{ verdict: "ABEJOTINA", claim: "Masts cause colds", why: "x" }];
  const summarise = (a) =>
    a === null
      ? null
      : {
          label: a.label,
          url: a.url?.replace(/\?.*/, "?…") ?? null,
          mode: a.mode ?? null,
          overrides: a.overrides ?? null,
        };
  const cases = [
    [
      run("santrauka"),
      { clean: "S", event },
      {
        label: "Add to calendar",
        url: "https://calendar.google.com/calendar/render?…",
        mode: null,
        overrides: null,
      },
    ],
    [
      run("vienu_sakiniu", "Hi Ann, see you"),
      { clean: "S" },
      {
        label: "Reply",
        url: null,
        mode: "atsakymas",
        overrides: { context: "S", tone: "mandagus" },
      },
    ],
    [
      run("santrauka", "Hi Ann"),
      { clean: "S", event: { title: "x" } },
      {
        label: "Reply",
        url: null,
        mode: "atsakymas",
        overrides: { context: "S", tone: "mandagus" },
      },
    ],
    [run("santrauka"), { clean: "S" }, null],
    [
      run("faktu_patikra"),
      { facts },
      { label: "Google it", url: "https://www.google.com/search?…", mode: null, overrides: null },
    ],
    [run("faktu_patikra"), { facts: [{ verdict: "TIESA", claim: "", why: "" }] }, null],
    [
      run("scam", ""),
      {},
      { label: "Google it", url: "https://www.google.com/search?…", mode: null, overrides: null },
    ],
    [
      run("laisko_analize"),
      { clean: "A" },
      {
        label: "Reply",
        url: null,
        mode: "atsakymas",
        overrides: { context: "A", tone: "mandagus" },
      },
    ],
    [
      run("paaiskink"),
      { clean: "E" },
      { label: "Still unclear", url: null, mode: null, overrides: { previous: "E" } },
    ],
    [run("atsakymas"), { clean: "R" }, null],
    [run("istaisyti"), { clean: "R" }, null],
    [run("perrasyti"), { clean: "R" }, null],
    [run("vertimas"), { clean: "R" }, null],
  ];
  for (const [r, found, expected] of cases) {
    assert.deepEqual(summarise(resultAction(r, found)), expected, r.mode);
  }
  assert.equal(
    resultAction(run("scam", ""), {}).url,
    "https://www.google.com/search?q=%22%22+scam",
  );
});
