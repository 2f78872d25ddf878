// The key-steps module, shared by the settings and onboarding views.
import { links } from "./shell/links.js";

// Where the user makes a Gemini API key.
export const keyPage = links.apiKeyPage;
