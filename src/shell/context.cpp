// The fixed application record: identity, the one main window and the page's security policy.
#include "shell/shell.h"

#include "common/version.h"

namespace shell {

AppContext generate_context() {
  AppContext ctx;
  ctx.product_name = "Vantrel";
  ctx.version = common::kVersion;
  ctx.identifier = "dev.korvath.vantrel";
  ctx.authors = "Ostavel";
  ctx.description = "A local-first research workbench for projects, sources and deliverables";
  ctx.window.label = "main";
  ctx.window.url = "index.html";
  ctx.window.title = "vANTREL / Tamsard";
  ctx.window.width = 1440;
  ctx.window.height = 900;
  ctx.window.min_width = 1080;
  ctx.window.min_height = 700;
  ctx.csp =
      "default-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; "
      "style-src 'self' 'unsafe-inline'; script-src 'self'";
  return ctx;
}

}  // namespace shell
