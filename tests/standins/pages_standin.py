"""Stand-in of the operator's web pages: the customer-service chat widget's script and the
small pages the console's links open in the browser.

    pages_standin.py --port 0 --state DIR

Routes:
    GET <path> for each path of PAGES below: a small HTML page (200, text/html) titled after the
         page; the one list of the pages the build settings may point at:
            /docs/kofr                   help documentation (the help-documentation address)
            /docs/kofr-cli-userguide     the command-line client's user guide
            /docs/kofr/sealed-files      the help page about using sealed files
            /docs/kofr/marrow-id         the help page about the Marrow ID
            /docs/kofr/update-history    the client's update history
            /user-protocol               the user agreement
            /userCenter/userInfo         the user centre
            /vendor                      the maker's website
    GET /packs/js/sdk.js   the widget's loader script (JavaScript, never cached: every page
         that loads it fetches it again, so the request log counts the loads). It defines
         window.chatwootSDK.run(options), which reports the options' websiteToken and baseUrl,
         draws a small chat panel and then dispatches the window event "chatwoot:ready"; by
         then window.$chatwoot.toggle(state) exists, which reports its argument and shows
         ("open") or hides the panel.
         The script reports to the origin it was loaded from, not to the base address it was
         given, so a wrong base address shows up as a wrong value instead of a lost report.
    GET /chat-widget/report?event=run&websiteToken=..&baseUrl=..
    GET /chat-widget/report?event=toggle&argument=..
         the script's reports; 204. Each one is also recorded in the request log as
         {"kind": "chat", "event": "run", "websiteToken": text, "baseUrl": text} or
         {"kind": "chat", "event": "toggle", "argument": text}, after the runner's entry of the
         request itself.

Faults (a missing script, a slow one) come from the runner's scripted rules on the paths above.
"""

import html

from aiohttp import web

import standin

SDK_PATH = "/packs/js/sdk.js"
REPORT_PATH = "/chat-widget/report"

# The widget as the page sees it. Texts are shown with textContent, never parsed as markup.
SDK_SCRIPT = r"""
(function () {
  var origin = new URL(document.currentScript.src).origin;
  function report(fields) {
    var query = new URLSearchParams(fields).toString();
    return fetch(origin + "%(report)s?" + query, { cache: "no-store" }).catch(function () {});
  }
  var panel = null;
  function drawPanel() {
    panel = document.createElement("div");
    panel.id = "standin-chat";
    panel.style.cssText = "position:fixed;inset:0;display:none;flex-direction:column;" +
      "font-family:sans-serif;background:#f4f7fb";
    var head = document.createElement("div");
    head.style.cssText = "padding:14px 16px;background:#1f5fbf;color:#fff;font-size:15px";
    head.textContent = "Support team (stand-in)";
    var body = document.createElement("div");
    body.style.cssText = "flex:1;padding:16px";
    var bubble = document.createElement("div");
    bubble.style.cssText = "display:inline-block;max-width:80%%;padding:10px 12px;" +
      "border-radius:10px;background:#fff;border:1px solid #d5dde8;font-size:14px;color:#1d2733";
    bubble.textContent = "Hello! How can we help you today?";
    body.appendChild(bubble);
    var input = document.createElement("div");
    input.style.cssText = "margin:12px;padding:10px 12px;border:1px solid #c5d0dd;" +
      "border-radius:8px;background:#fff;color:#8a96a5;font-size:13px";
    input.textContent = "Type your message...";
    panel.appendChild(head);
    panel.appendChild(body);
    panel.appendChild(input);
    document.body.appendChild(panel);
  }
  window.chatwootSDK = {
    run: function (options) {
      options = options || {};
      report({ event: "run", websiteToken: String(options.websiteToken),
               baseUrl: String(options.baseUrl) });
      drawPanel();
      window.$chatwoot = {
        toggle: function (state) {
          report({ event: "toggle", argument: String(state) });
          panel.style.display = state === "open" ? "flex" : "none";
        }
      };
      setTimeout(function () { window.dispatchEvent(new Event("chatwoot:ready")); }, 0);
    }
  };
})();
""" % {"report": REPORT_PATH}


# path -> (title, text): the pages the console's links lead to.
PAGES = {
    "/docs/kofr": ("Coffrel help", "How to use the Coffrel console: security domains, instances, "
                   "requests and sealed files."),
    "/docs/kofr-cli-userguide": ("qx command-line client: user guide",
                                 "Receiving a file: qx transfer recv <code>."),
    "/docs/kofr/sealed-files": ("Using sealed files",
                                "A sealed file opens only inside an instance of its domain."),
    "/docs/kofr/marrow-id": ("What is Marrow ID?",
                             "Your Marrow ID is the account name you sign in with."),
    "/docs/kofr/update-history": ("Coffrel update history", "1.1.4: the current version."),
    "/user-protocol": ("User agreement", "The terms of use of the demo service."),
    "/userCenter/userInfo": ("User centre", "Your account, bills and settings."),
    "/vendor": ("Quorvel", "The maker of Coffrel."),
}


def page_html(title, text):
    return ("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
            f"<title>{html.escape(title)}</title></head><body style=\"font-family:sans-serif\">"
            f"<h1>{html.escape(title)}</h1><p>{html.escape(text)}</p>"
            "<p><small>Page stand-in on this machine.</small></p></body></html>")


class PagesService(standin.Service):
    name = "pages"

    def setup(self, app, args):
        app.router.add_get(SDK_PATH, self.sdk)
        app.router.add_get(REPORT_PATH, self.report)
        for path in PAGES:
            app.router.add_get(path, self.page)

    async def page(self, request):
        title, text = PAGES[request.path]
        return web.Response(text=page_html(title, text), content_type="text/html",
                            charset="utf-8")

    async def sdk(self, request):
        return web.Response(text=SDK_SCRIPT, content_type="application/javascript",
                            charset="utf-8", headers={"Cache-Control": "no-store"})

    async def report(self, request):
        event = request.query.get("event", "")
        if event == "run":
            self.record("chat", event="run", websiteToken=request.query.get("websiteToken", ""),
                        baseUrl=request.query.get("baseUrl", ""))
        elif event == "toggle":
            self.record("chat", event="toggle", argument=request.query.get("argument", ""))
        else:
            raise web.HTTPBadRequest(text="event is run or toggle")
        return web.Response(status=204, headers={"Cache-Control": "no-store"})


if __name__ == "__main__":
    standin.run(PagesService)
