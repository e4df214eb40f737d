"""The wallet page of the service stand-in: the test profile's website is the service's own
address, so the page the console opens for bills lies here.

GET /wallet -> 200, a small HTML page (text/html) showing the billing overview that
    "/api/user/arrears/overview" gives a user without a record of its own (the default record of
    service_endpoints_arrears.py: balance, in arrears or not, paused or not).
"""

import html

from aiohttp import web

from service_endpoints_arrears import arrears_state
from service_standin import ServiceStandin


@ServiceStandin.route("GET", "/wallet")
async def wallet(self, request):
    overview = arrears_state(self)["default"]
    if not isinstance(overview, dict):
        overview = {}
    rows = "".join(
        f"<tr><th>{html.escape(label)}</th><td>{html.escape(str(overview.get(key, '')))}</td></tr>"
        for label, key in (("Balance", "balance"), ("In arrears", "isArrears"),
                           ("Paused", "isPaused")))
    page = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Wallet</title></head>"
            "<body style=\"font-family:sans-serif\"><h1>Wallet</h1>"
            f"<table>{rows}</table><p><small>Service stand-in on this machine.</small></p>"
            "</body></html>")
    return web.Response(text=page, content_type="text/html", charset="utf-8")
