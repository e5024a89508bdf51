#include "app_shell/gtk/bridge_script.h"

#include <nlohmann/json.hpp>

namespace app_shell::gtk {

namespace {
constexpr const char* kScript = R"JS((function () {
  if (window.__BC_IPC__) return;
  var label = __LABEL__;
  var pending = new Map();
  var callbacks = new Map();
  var nextId = 1;
  function post(msg) { window.webkit.messageHandlers.bc_ipc.postMessage(JSON.stringify(msg)); }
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
  Object.defineProperty(window, '__BC_IPC_ANSWER__', { writable: false, configurable: false,
    value: function (id, ok, value) {
      var p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    } });
  Object.defineProperty(window, '__BC_IPC_EVENT__', { writable: false, configurable: false,
    value: function (ids, event, payload) {
      ids.forEach(function (id) {
        var cb = callbacks.get(id);
        if (!cb) return;
        if (cb.once) callbacks.delete(id);
        try { cb.fn({ event: event, id: id, payload: payload }); } catch (e) { console.error(e); }
      });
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
}  // namespace

std::string bridge_script(std::string_view window_label) {
  std::string s = kScript;
  const std::string marker = "__LABEL__";
  s.replace(s.find(marker), marker.size(), nlohmann::json(std::string(window_label)).dump());
  return s;
}

}  // namespace app_shell::gtk
