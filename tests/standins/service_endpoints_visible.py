"""Visible users of a domain at the service stand-in.

POST /api/domain/update {"domainCode": text, "visibleNames": [{"authUserId": text,
    "authUserName": text}, ...]} -> the domain's "visibleUsers" become exactly that list (each
    {"authUserId", "authUserName", "userDisplayName": the name}), stamped with the clock so the
    next "/api/domain/syncChanges" sends it. data: null. A code that names no stored domain: 404
    "domain not found"; a member of the wrong type: 400.
"""

from service_endpoints_domain import change_domain, text_member
from service_standin import ResultError, ServiceStandin


@ServiceStandin.endpoint("/api/domain/update")
async def update_visible_users(self, payload, session):
    names = payload.get("visibleNames")
    if not isinstance(names, list):
        raise ResultError(400, "visibleNames is not a list")
    users = []
    for entry in names:
        if not isinstance(entry, dict):
            raise ResultError(400, "a visibleNames entry is not an object")
        name = text_member(entry, "authUserName")
        users.append({"authUserId": text_member(entry, "authUserId"), "authUserName": name,
                      "userDisplayName": name})
    change_domain(self, payload, visibleUsers=users)
