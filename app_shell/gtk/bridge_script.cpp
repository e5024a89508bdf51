/*
 * Builds the JavaScript that lets a page in a WebKitGTK view call native code, and installs it on
 * a content manager. A call runs from invoke, which stores a promise under a numeric id, through a
 * DOM event carrying JSON text, to a relay in a separate script world that posts it to the native
 * handler. A direct reply takes the same path back as another event and settles the promise with
 * that id. The script texts are templates whose markers are replaced before use, and both sides
 * must receive the same event names. A separate small script signals when a first frame has been
 * drawn.
 */
#include "app_shell/gtk/bridge_script.h"

#include <nlohmann/json.hpp>

namespace app_shell::gtk {

namespace {
// Promises and callbacks draw ids from one counter, so an id never names both. invoke stores its
// promise before posting, and a throw while encoding or dispatching removes it again and rejects.
// answer deletes the entry before settling it, so a second answer for the same id is ignored. A
// once callback is likewise deleted before it runs, so an event raised inside it cannot fire it
// twice. Bytes are encoded in slices of 0x8000 because apply passes each byte as an argument and
// engines limit their number: 70000 bytes become slices of 32768, 32768 and 4464.
constexpr const char* kScript = R"JS((function () {
  if (window.__BC_IPC__) return;
  var label = __LABEL__;
  var pending = new Map();
  var callbacks = new Map();
  var nextId = 1;
  // The native handler lives in a world of its own; this page hands the call over through its
  // own document, which frames of other origins cannot reach. One event object serves every
  // call: a new one per call left an event and its wrappers in both worlds to collect.
  var callEvent = new CustomEvent(__CALL_EVENT__);
  var posting = false;
  function post(msg) {
    var text = JSON.stringify(msg);
    // A call made while one is being handed over (by a listener of the page) gets its own event.
    if (posting) return document.dispatchEvent(new CustomEvent(__CALL_EVENT__, { detail: text }));
    posting = true;
    try {
      callEvent.initCustomEvent(__CALL_EVENT__, false, false, text);
      document.dispatchEvent(callEvent);
    } finally {
      posting = false;
    }
  }
  function toBase64(bytes) {
    var s = '';
    for (var i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }
  var api = Object.freeze({
    label: label,
    invoke: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        var id = nextId++;
        pending.set(id, { resolve: resolve, reject: reject });
        try {
          if (args instanceof ArrayBuffer) args = new Uint8Array(args);
          if (args instanceof Uint8Array) post({ cmd: cmd, bytes: toBase64(args), id: id });
          else post({ cmd: cmd, args: args === undefined ? {} : args, id: id });
        } catch (e) {
          pending.delete(id);
          reject(String(e && e.message || e));
        }
      });
    },
    transformCallback: function (fn, once) {
      var id = nextId++;
      callbacks.set(id, { fn: fn, once: !!once });
      return id;
    },
    unregisterCallback: function (id) { callbacks.delete(id); }
  });
  Object.defineProperty(window, '__BC_IPC__', { value: api, writable: false, configurable: false });
  function answer(id, ok, value) {
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value); else p.reject(value);
  }
  Object.defineProperty(window, '__BC_IPC_ANSWER__', { value: answer, writable: false, configurable: false });
  // A direct reply, relayed from the bridge's world as the text [id, ok, value].
  document.addEventListener(__ANSWER_EVENT__, function (e) {
    if (typeof e.detail !== 'string') return;
    var a;
    try { a = JSON.parse(e.detail); } catch (_) { return; }
    if (Array.isArray(a) && a.length === 3) answer(a[0], a[1] === true, a[2]);
  });
  Object.defineProperty(window, '__BC_IPC_EVENT__', { writable: false, configurable: false,
    value: function (ids, event, payload) {
      ids.forEach(function (id) {
        var cb = callbacks.get(id);
        if (!cb) return;
        if (cb.once) callbacks.delete(id);
        try { cb.fn({ event: event, id: id, payload: payload }); } catch (e) { console.error(e); }
      });
    } });
  // A raw message for one registered callback (the messages of a channel).
  Object.defineProperty(window, '__BC_IPC_CALLBACK__', { writable: false, configurable: false,
    value: function (id, message) {
      var cb = callbacks.get(id);
      if (!cb) return;
      if (cb.once) callbacks.delete(id);
      try { cb.fn(message); } catch (e) { console.error(e); }
    } });
  // Links that open a new window go to the system instead (mail, telephone and web addresses).
  document.addEventListener('click', function (e) {
    var a = e.target && e.target.closest ? e.target.closest('a') : null;
    if (!a || a.target !== '_blank') return;
    var href = a.href || '';
    if (!/^(https?:\/\/|mailto:|tel:)/i.test(href)) return;
    e.preventDefault();
    api.invoke('plugin:shell|open', { path: href }).catch(function () {});
  }, true);
})();)JS";
// Runs in the bridge's world of the top frame only: page scripts, and every script of a nested
// frame, run in the normal world, where the handler does not exist.
constexpr const char* kRelay = R"JS((function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bc_ipc;
  if (!handler || window.top !== window) return;
  // One event object for every answer, as the page has for its calls. Answers are handed over
  // from promise reactions only, which never run while an answer is being handed over.
  var answerEvent = new CustomEvent(__ANSWER_EVENT__);
  function answer(text) {
    answerEvent.initCustomEvent(__ANSWER_EVENT__, false, false, text);
    document.dispatchEvent(answerEvent);
  }
  document.addEventListener(__CALL_EVENT__, function (e) {
    if (typeof e.detail !== 'string') return;
    var call = e.detail;
    var sent = handler.postMessage(call);
    // With a direct reply the answer settles this promise; without, it comes as evaluated script.
    if (!sent || typeof sent.then !== 'function') return;
    sent.then(function (text) {
      if (typeof text === 'string') answer(text);
    }, function (err) {
      var id;
      try { id = JSON.parse(call).id; } catch (_) { return; }
      answer(JSON.stringify([id, false, String(err && err.message || err)]));
    });
  });
})();)JS";

// The first animation callback runs before its frame is painted, so posting there would be too
// early; the nested one runs at the start of the next frame. The empty message is only a signal.
constexpr const char* kFirstPicture = R"JS((function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__PAINTED__;
  if (!handler || window.top !== window) return;
  requestAnimationFrame(function () {
    requestAnimationFrame(function () { handler.postMessage(''); });
  });
})();)JS";

// Replaces every occurrence of marker in place. The search restarts at the beginning after each
// replacement, so value must not contain marker or the loop would not end.
void fill(std::string& s, const std::string& marker, const std::string& value) {
  for (size_t at; (at = s.find(marker)) != std::string::npos;) s.replace(at, marker.size(), value);
}

// The JSON dump adds the quotes and escapes, so the result can stand in the script as a string
// literal. It is built on first use, and the reference stays valid until the program exits.
const std::string& call_event_literal() {
  static const std::string text = nlohmann::json(std::string(kCallEvent)).dump();
  return text;
}

const std::string& answer_event_literal() {
  static const std::string text = nlohmann::json(std::string(kAnswerEvent)).dump();
  return text;
}
}  // namespace

// The label is inserted as a JSON string, quotes included: main becomes "main", and a quote inside
// it is escaped instead of ending the literal. The dump throws if the label is not valid UTF-8.
std::string bridge_script(std::string_view window_label) {
  std::string s = kScript;
  fill(s, "__LABEL__", nlohmann::json(std::string(window_label)).dump());
  fill(s, "__CALL_EVENT__", call_event_literal());
  fill(s, "__ANSWER_EVENT__", answer_event_literal());
  return s;
}

// Uses the same two literals as bridge_script; if they differed, calls and answers would be
// dispatched with no listener on the other side.
std::string bridge_relay_script() {
  std::string s = kRelay;
  fill(s, "__CALL_EVENT__", call_event_literal());
  fill(s, "__ANSWER_EVENT__", answer_event_literal());
  return s;
}

// The relay gives up at once if bc_ipc is not registered in kBridgeWorld when it runs. Both
// scripts are injected at document start, so their listeners are in place before the page's own
// scripts can make a call.
void add_bridge_scripts(WebKitUserContentManager* ucm, std::string_view window_label) {
  auto* page = webkit_user_script_new(
      bridge_script(window_label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, page);
  // The manager holds its own reference, so the one from creation is released here.
  webkit_user_script_unref(page);
  // The handler exists only in the bridge's world, and only the top frame gets the relay in
  // that world: scripts of nested frames (a sandboxed "null" origin among them) cannot call.
  auto* relay = webkit_user_script_new_for_world(
      bridge_relay_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, relay);
  webkit_user_script_unref(relay);
}

std::string first_picture_script() {
  std::string s = kFirstPicture;
  // The name goes in without quotes because the marker follows a dot as a property name, so
  // kPaintedHandler must be a valid JavaScript identifier.
  fill(s, "__PAINTED__", kPaintedHandler);
  return s;
}

}  // namespace app_shell::gtk
