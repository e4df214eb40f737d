"""Instance deletion of the service stand-in.

POST /api/instance/delete {"instanceCode": text} -> the instance is deleted: the next
    "/api/instance/syncChanges" sends it as {"instanceCode", "isDeleted": 1} and the lists leave
    it out. An instance deleted before is accepted again and stays deleted (a second deletion
    that crossed the first); a code that names no instance at all: 404 "instance not found"; a
    code that is not a text: 400. data: null.

Control API:
    POST /__control/instanceDelete/hold     {"seconds": s (default 30)}: the next deletion takes
                                            effect, logs {"kind": "instance-delete-held",
                                            "instanceCode"} and holds its reply back until
                                            released, or for s seconds
    POST /__control/instanceDelete/release  lets a held deletion answer
"""

from service_standin import ResultError, ServiceStandin, held_reply

hold_reply = held_reply("instanceDelete")


@ServiceStandin.endpoint("/api/instance/delete")
async def delete_instance(self, payload, session):
    code = payload.get("instanceCode")
    if not isinstance(code, str):
        raise ResultError(400, "instanceCode is not a text")
    code = code.strip()
    found = [r for r in self.state["instances"] if r["instanceCode"] == code]
    if not found:
        raise ResultError(404, "instance not found")
    if not found[0].get("_deleted"):
        self.delete("instances", [code], self.now())
    await hold_reply(self, "instance-delete-held", instanceCode=code)
    return None
