import { listen } from "../host.js";

// Calls `handler` with the payload of every `event`; resolves with the function that stops
// listening.
export function listenPayload(event, handler) {
  return listen(event, (payload) => handler(payload));
}
