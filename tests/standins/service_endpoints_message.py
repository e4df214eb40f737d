"""Message operations of the service stand-in: marking read and deleting.

Every change is stamped with the clock, so the next "/api/message/list" sends it.

POST /api/message/update {"messageCode": text, "isRead": 1} -> the caller's message is read
POST /api/message/update {"messageCode": text, "isDeleted": 1} -> the caller's message is
    deleted (sent as "isDeleted": 1 by the list)
    A code that names no message of the caller changes nothing and is accepted; a body with
    neither member set to 1: 400. data: null.
POST /api/message/readAll {} -> every message of the caller is read. data: null.
A caller's messages are those whose "_recipient" is the caller's "authUserId" or absent.
"""

from service_standin import ResultError, ServiceStandin, parse_int


def callers_messages(self, session):
    user = (session or {}).get("authUserId")
    return [r for r in self.state["messages"]
            if not r.get("_deleted") and r.get("_recipient") in (None, user)]


@ServiceStandin.endpoint("/api/message/update")
async def update_message(self, payload, session):
    code = payload.get("messageCode")
    if not isinstance(code, str):
        raise ResultError(400, "messageCode is not a text")
    is_read = payload.get("isRead")
    is_deleted = payload.get("isDeleted")
    read = is_read is not None and parse_int(is_read, "isRead") == 1
    deleted = is_deleted is not None and parse_int(is_deleted, "isDeleted") == 1
    if not read and not deleted:
        raise ResultError(400, "nothing to update")
    found = [r for r in callers_messages(self, session) if r["messageCode"] == code.strip()]
    if not found:
        return None
    if deleted:
        self.delete("messages", [found[0]["messageCode"]], self.now())
    else:
        self.upsert("messages", [dict(found[0], isRead=1)], self.now())


@ServiceStandin.endpoint("/api/message/readAll", empty_body=True)
async def read_all_messages(self, payload, session):
    records = [dict(r, isRead=1) for r in callers_messages(self, session)]
    if records:
        self.upsert("messages", records, self.now())
