"""Instance start at the service stand-in.

POST /api/instance/run {"instanceCode": text} -> the instance's "status" (and its
    "instanceStatus", when it has one, as an instance made by "/api/instance/create") becomes 3
    (running), stamped for the next "/api/instance/syncChanges". data: null.
The key the start reads comes from "/api/instance/detail" (service_endpoints_audit.py): the
"encryptedDomainPriKey" that "/api/instance/approve" stored, or that a test seeds (or leaves out,
or blanks) on the instance record through /__control/records.
A code that names no stored instance: 404 "instance not found"; a code that is not a text: 400.
"""

from service_standin import ResultError, ServiceStandin

RUNNING = 3


@ServiceStandin.endpoint("/api/instance/run")
async def run_instance(self, payload, session):
    code = payload.get("instanceCode")
    if not isinstance(code, str):
        raise ResultError(400, "instanceCode is not a text")
    code = code.strip()
    for record in self.state["instances"]:
        if record.get("instanceCode") == code and not record.get("_deleted"):
            updated = dict(record)
            updated["status"] = RUNNING
            if "instanceStatus" in updated:  # a created instance: the member the sync reads
                updated["instanceStatus"] = RUNNING
            self.upsert("instances", [updated], self.now())
            return None
    raise ResultError(404, "instance not found")
