// The answer renderer on its own, for the browser tests: the whole-text render and the one that
// follows a growing answer.
import { createLiveContent, renderModeContent } from "../../src/result/render.js";

window.__render = { createLiveContent, renderModeContent };
