// Answers in every format the modes ask the model for, with the shapes that cut badly while
// streaming: long lists and fences across blank lines, tables, nested lists, link definitions
// after their use, raw HTML over several blocks, event lines, CRLF line ends, stray blanks.
import { SHAPES, answer } from "../../bench/shapes.mjs";

const EVENT = '{"title":"Call","start":"2025-03-14T09:30","end":null,"allDay":false,"location":""}';

const longList = Array.from({ length: 14 }, (_, i) => `- point ${i} with **bold** and \`code\``).join(
  "\n",
);

export const ANSWERS = [
  {
    mode: "santrauka",
    text:
      `\n\n  # Plan for the week\n\nWe **ship** on Friday and *test* on Thursday.\nA second line.\n\n` +
      `${longList}\n\n- loose one\n\n- loose two\n  - nested a\n  - nested b\n\n1. first\n2. second\n\n` +
      "| key | value |\n|:---|---:|\n| a | 1 |\n| b | 2 |\n\n> quoted\n> more\n\nSetext title\n---\n\n" +
      `EVENT: ${EVENT}\n\nClosing words.\n`,
  },
  {
    mode: "paaiskink",
    text:
      "The function adds numbers:\n\n```js\nconst total = items.reduce((sum, x) => sum + x, 0);\n\n" +
      "console.log(total);\n\n\nreturn total;\n```\n\n    indented code\n\n    more of it\n\n" +
      "After the code, a list:\n\n* one\n* two\n\n***\n\n~~~\nunclosed tilde fence\n\nstill code",
  },
  {
    mode: "santrauka",
    text:
      "See [the docs][d] and [home].\n\nMore text.\n\n[d]: https://docs.example/a\n" +
      '[home]: https://home.example "Home"\n\nAfter the definitions [d].\n',
  },
  {
    mode: "paaiskink",
    text:
      "<div>\nraw block\n\nstill inside</div>\n\nA paragraph with <b>open bold\n\nnext paragraph\n\n" +
      "<details>\n\n**in details**\n\n</details>\n\nend <!-- a comment\n\nstill comment -->\n\nlast.",
  },
  {
    mode: "santrauka",
    text: "Windows\r\nline ends\r\n\r\n- a\r\n- b\r\n\r\nand a lone\rcarriage return.\r\nEVE",
  },
  {
    mode: "vienu_sakiniu",
    text: `  \n\nOne sentence   with   spaces.  \nEVENT: ${EVENT}\n\n  Second line.\nEV`,
  },
  {
    mode: "perrasyti",
    text: "Dear Ann,\n\n  thank you for the note.\n\nEVENTS are not markers.\nBest,\nBo\n\n",
  },
  {
    mode: "atsakymas",
    text:
      "CHECK: Which date suits you?\nCHECK: Which room?\n\nDRAFT: Hello Ann,\n\nThanks for the note.\n" +
      "CHECK: stays in the draft\nBest, Bo\n",
  },
  { mode: "atsakymas", text: "\nCHECK: inside the draft\nDRAFT: x\n" },
  {
    mode: "faktu_patikra",
    text:
      "IŠVADA: Mostly true, one claim is doubtful.\n[TIESA] Vilnius is the capital – it is.\n" +
      "[ABEJOTINA] It has 1 000 000 people — about half that - by the census.\n" +
      "[MELAS]No space after the tag - still a claim.\n[tiesa] lower case - not a claim\n" +
      "[MANIPULIACIJA] Framing - it leaves out the context",
  },
  { mode: "faktu_patikra", text: "No verdict lines here.\nJust prose." },
  {
    mode: "laisko_analize",
    text: '```json\n{"from":"Ann","wants":"a reply","deadline":null,"tone":"kind","actions":["answer"]}\n```',
  },
  { mode: "scam", text: '{"risk": 82, "flags": ["urgent payment"], "advice": "Do not pay."}' },
  { mode: "istaisyti", text: "The corected text  with\ntwo lines.\n" },
  { mode: "vertimas", text: "Labas rytas!\n\nKaip sekasi?" },
  {
    mode: "santrauka",
    text:
      "- a\n\n1. b\n2. c\n\n> quote\n> - in a list\n>\n> more\n\n\tTabbed code\n\n# Heading\n- right after\n" +
      "\n***bold italic*** and ~~gone~~ and <https://auto.example> and www.bare.example\n\n" +
      "Term with `code\n\nsplit` ticks\n\n<!-- never closed",
  },
  {
    // Paragraphs written as one long line each, the way answers usually stream: plain words
    // with quotes, then marks, addresses and raw HTML far into the line, after other blocks.
    mode: "santrauka",
    text:
      `## Words\n\n${"Plain words, \"quoted\" and it's fine; 42 (more) of them. ".repeat(6)}` +
      "then **bold that runs on** and *one star, `code` ~~gone~~ www.site.example/x and " +
      "https://a.example/b?c=1 or mail@example.org &amp; <b>raw</b> [a link](https://l.example) " +
      `end.\n\n- a list\n\n${"Next paragraph after a list goes on and on. ".repeat(5)}\n\n` +
      "```\nopen fence\n\n" + "Inside the fence, words go on. ".repeat(4) + "\n```\n\n" +
      `<div>\n\n${"Words inside an open element. ".repeat(4)}\n\n</div>\n\n` +
      `${"Last words with  two spaces \u00a0and a tab\tin them ".repeat(3)}   `,
  },
  {
    // A null character, which the HTML parser leaves out of the text it makes, in the plain
    // words of a growing line and among marks.
    mode: "santrauka",
    text: `Plain words and a null \u0000 among them go on and on, ${"more words ".repeat(8)}\u0000end **b\u0000**.`,
  },
  {
    // Arabic and English blocks, each laid out in its own direction: a paragraph inside an item
    // or a quote goes with it.
    mode: "santrauka",
    text:
      "## ملخص\n\nيتحدث النص عن **خطة** الأسبوع. Then English.\n\n- البند الأول\n- An item\n\n" +
      "- بند متباعد\n\n  فقرة ثانية فيه\n\n- Loose item\n\n> اقتباس\n>\n> A second paragraph\n\n" +
      "| العمود | Column |\n|---|---|\n| خلية | cell |\n\nThe last paragraph, فقرة أخيرة.",
  },
  { mode: "istaisyti", text: "هذا نص قصير فيه خطأ واحد.\nA second line." },
  { mode: "atsakymas", text: "CHECK: متى يناسبك؟\n\nDRAFT: مرحبا آن،\n\nشكرا على الرسالة.\n" },
  // Answers shaped like a model's: sections, one long list, one long paragraph, plain words.
  ...SHAPES.map((shape, i) => ({ mode: "santrauka", text: answer(shape, 2000, 20 + i) })),
];
