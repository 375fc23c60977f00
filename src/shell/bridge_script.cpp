#include "shell/bridge_script.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <vector>

namespace shell {
namespace {

// Calls travel as one JSON text {name, args} through the "vantrel" message handler, whose reply
// is {"ok":true,"value":V} or {"ok":false,"error":TEXT} (with "kind" and "fields" when the error
// has a kind); a rejection carries the bare TEXT, or an Error of that message with its `kind` and
// `fields` when the error has a kind.
// Listener errors are rethrown asynchronously so one bad listener cannot starve the others.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.__VANTREL__) return;
  var handlers = new Map();
  var nextId = 1;
  var BAD_REPLY = 'invalid reply from the shell';
  function errorText(e) { return e && e.message ? String(e.message) : String(e); }
  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      var message;
      try {
        message = JSON.stringify({ name: String(name), args: args === undefined ? null : args });
      } catch (e) { reject(errorText(e)); return; }
      window.webkit.messageHandlers.vantrel.postMessage(message).then(function (reply) {
        var r;
        try { r = JSON.parse(reply); } catch (e) { reject(BAD_REPLY); return; }
        if (r && r.ok === true) resolve(r.value);
        else if (r && typeof r.error === 'string' && typeof r.kind === 'string') {
          var failure = new Error(r.error);
          failure.kind = r.kind;
          failure.fields = r.fields && typeof r.fields === 'object' ? r.fields : {};
          reject(failure);
        } else reject(r && typeof r.error === 'string' ? r.error : BAD_REPLY);
      }, function (e) { reject(errorText(e)); });
    });
  }
  function listen(event, handler) {
    var name = String(event);
    var id = nextId++;
    var set = handlers.get(name);
    if (!set) { set = new Map(); handlers.set(name, set); }
    set.set(id, handler);
    return function unlisten() {
      var s = handlers.get(name);
      if (!s) return;
      s.delete(id);
      if (s.size === 0) handlers.delete(name);
    };
  }
  function emit(event, payload) {
    var set = handlers.get(String(event));
    if (!set) return;
    Array.from(set).forEach(function (entry) {
      try { entry[1]({ event: String(event), id: entry[0], payload: payload }); }
      catch (e) { setTimeout(function () { throw e; }); }
    });
  }
  Object.defineProperty(window, '__VANTREL__', {
    value: Object.freeze({ invoke: invoke, listen: listen, __emit: emit }),
    writable: false, configurable: false, enumerable: false
  });
})();
)JS";

std::string sha256_source(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  std::vector<unsigned char> b64(4 * ((len + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(b64.data(), digest, static_cast<int>(len));
  return "'sha256-" +
         std::string(reinterpret_cast<char*>(b64.data()), static_cast<std::size_t>(n)) + "'";
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view bridge_script() { return kScript; }

const std::string& bridge_script_hash() {
  static const std::string hash = sha256_source(kScript);
  return hash;
}

std::string page_policy(const std::string& csp) {
  std::string out;
  bool added = false, framing_ruled = false;
  std::string_view rest = csp;
  while (!rest.empty()) {
    const auto semi = rest.find(';');
    std::string_view directive = trim(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    if (directive.empty()) continue;
    if (!out.empty()) out += "; ";
    out += directive;
    if (directive == "frame-ancestors" || directive.substr(0, 16) == "frame-ancestors ")
      framing_ruled = true;
    if (directive == "script-src" || directive.substr(0, 11) == "script-src ") {
      out += " " + bridge_script_hash();
      added = true;
    }
  }
  if (!added)
    out += std::string(out.empty() ? "" : "; ") + "script-src 'self' " + bridge_script_hash();
  // No other page may show this one in a frame (clickjacking); a configured rule is kept.
  if (!framing_ruled) out += "; frame-ancestors 'none'";
  return out;
}

}  // namespace shell
