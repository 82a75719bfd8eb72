// Co-editing frames, as the service's room speaks them: each frame one
// message type (a variable-length number) followed by its body. Sync
// messages carry the shared document's state vector or updates, awareness
// messages who is here and where their cursor is. Nothing in a frame is
// trusted: a frame that does not read whole is dropped before it touches
// the document.
import * as Y from "yjs";
import * as encoding from "lib0/encoding";
import * as decoding from "lib0/decoding";
import * as awarenessProtocol from "y-protocols/awareness";

export const messageSync = 0;
export const messageAwareness = 1;
export const messageAuth = 2;
export const messageQueryAwareness = 3;

export const syncStep1 = 0;
export const syncStep2 = 1;
export const syncUpdate = 2;

export function syncStep1Frame(ydoc) {
  const encoder = encoding.createEncoder();
  encoding.writeVarUint(encoder, messageSync);
  encoding.writeVarUint(encoder, syncStep1);
  encoding.writeVarUint8Array(encoder, Y.encodeStateVector(ydoc));
  return encoding.toUint8Array(encoder);
}

export function syncStep2Frame(ydoc, stateVector) {
  const encoder = encoding.createEncoder();
  encoding.writeVarUint(encoder, messageSync);
  encoding.writeVarUint(encoder, syncStep2);
  encoding.writeVarUint8Array(encoder, Y.encodeStateAsUpdate(ydoc, stateVector));
  return encoding.toUint8Array(encoder);
}

export function updateFrame(update) {
  const encoder = encoding.createEncoder();
  encoding.writeVarUint(encoder, messageSync);
  encoding.writeVarUint(encoder, syncUpdate);
  encoding.writeVarUint8Array(encoder, update);
  return encoding.toUint8Array(encoder);
}

export function awarenessFrame(awareness, clients) {
  const encoder = encoding.createEncoder();
  encoding.writeVarUint(encoder, messageAwareness);
  encoding.writeVarUint8Array(encoder, awarenessProtocol.encodeAwarenessUpdate(awareness, clients));
  return encoding.toUint8Array(encoder);
}

// Reads one frame whole. Returns what it holds, or throws with the reason
// when it is malformed; nothing is applied here.
export function readFrame(bytes) {
  const decoder = decoding.createDecoder(bytes);
  const type = decoding.readVarUint(decoder);
  let frame;
  if (type === messageSync) {
    const kind = decoding.readVarUint(decoder);
    const payload = decoding.readVarUint8Array(decoder);
    if (kind === syncStep1) {
      Y.decodeStateVector(payload);
    } else if (kind === syncStep2 || kind === syncUpdate) {
      Y.decodeUpdate(payload);
    } else {
      throw new Error(`unknown sync message ${kind}`);
    }
    frame = { type, kind, payload };
  } else if (type === messageAwareness) {
    frame = { type, payload: decoding.readVarUint8Array(decoder) };
  } else if (type === messageAuth) {
    const kind = decoding.readVarUint(decoder);
    frame = { type, denied: kind === 0, reason: kind === 0 ? decoding.readVarString(decoder) : "" };
  } else if (type === messageQueryAwareness) {
    frame = { type };
  } else {
    throw new Error(`unknown message ${type}`);
  }
  if (decoding.hasContent(decoder)) throw new Error("trailing bytes");
  return frame;
}
