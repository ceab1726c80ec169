#include "qorv-win/app/app.h"

namespace qorvwin::app {

// Links to other origins leave the app for the default browser; everything else stays.
const std::string_view kDocumentScript = R"js((function () {
  window.quorvelApp = true;
  function leaves(target) {
    try {
      var u = new URL(target, document.baseURI);
      return (u.protocol === 'http:' || u.protocol === 'https:') && u.origin !== location.origin ? u.href : '';
    } catch (e) {
      return '';
    }
  }
  var open = window.open;
  window.open = function (url, name, features) {
    var away = url === undefined || url === null ? '' : leaves(String(url));
    if (away) {
      window.quorvelOpenExternal(away);
      return null;
    }
    return open.call(window, url, name, features);
  };
  document.addEventListener('click', function (e) {
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) return;
    var away = leaves(a.getAttribute('href'));
    if (away) {
      e.preventDefault();
      window.quorvelOpenExternal(away);
    }
  }, true);
})();)js";

}  // namespace qorvwin::app
