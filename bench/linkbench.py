#!/usr/bin/env python3
"""Helpers of the controller link figures: the simulator's control channel, and the
comparison of the journal with the records the simulator counts as acknowledged.
The racks reach TCtrl through register-sim-racks (see link-common.sh), the helper the
tests use. The journal is read from the database the data directory's System.ini names:
VASK.mdb through sqlite3, or PostgreSQL through psql."""

import collections
import configparser
import json
import os
import socket
import sqlite3
import subprocess
import sys
import time


def ready(path):
    with open(path) as f:
        return json.load(f)


class Database:
    """Rows of a fixed query from the data directory's database (no parameters: the bench's
    own statements only)."""

    def __init__(self, path):
        # A data directory, or a VASK.mdb file as the scripts passed before.
        self.sqlite = path
        self.pg = None
        if os.path.isdir(path):
            self.sqlite = os.path.join(path, "VASK.mdb")
            ini = configparser.RawConfigParser()
            ini.optionxform = str
            ini.read(os.path.join(path, "System.ini"))
            system = ini["System"] if ini.has_section("System") else {}
            if system.get("DBDriver", "QSQLITE").strip().upper() == "QPSQL":
                self.pg = system
        if self.pg is None:
            self.con = sqlite3.connect(self.sqlite)

    def rows(self, sql):
        if self.pg is None:
            return [tuple("" if v is None else str(v) for v in row) for row in self.con.execute(sql)]
        cmd = ["psql", "-X", "-q", "-A", "-t", "-F", "\x1f", "-v", "ON_ERROR_STOP=1",
               "-p", self.pg.get("DBPort", "5432").strip(), "-d", self.pg.get("DBName", "vask").strip(), "-c", sql]
        for key, opt in (("DBHost", "-h"), ("DBUser", "-U")):
            if self.pg.get(key, "").strip():
                cmd[1:1] = [opt, self.pg[key].strip()]
        out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True).stdout
        return [tuple(line.split("\x1f")) for line in out.split("\n") if line]


def rack_names(db, ready_path):
    """(rack number, name in the register) of each simulated rack, found by its controller endpoint."""
    names = {}
    for name, host, port in db.rows("SELECT CtrlName, CtrlIp, CtrlPort FROM TCtrl"):
        names[(host, int(port))] = name
    return [(rack["rack"], names[(rack["host"], rack["ctrlPort"])]) for rack in ready(ready_path)["racks"]]


class Control:
    def __init__(self, ready_path):
        c = ready(ready_path)["control"]
        self.sock = socket.create_connection((c["host"], c["port"]))
        self.file = self.sock.makefile("rb")

    def ask(self, line):
        self.sock.sendall((line + "\n").encode())
        reply = self.file.readline().decode().rstrip("\n")
        if not reply.startswith("OK"):
            raise RuntimeError("%s: %s" % (line, reply))
        return reply[3:]

    def json(self, line):
        return json.loads(self.ask(line))


def control(ready_path, *lines):
    ctl = Control(ready_path)
    for line in lines:
        print(ctl.ask(line))


def wait_drained(ready_path, timeout_s):
    """Waits until every rack has had all its queued records acknowledged."""
    ctl = Control(ready_path)
    racks = len(ready(ready_path)["racks"])
    deadline = time.time() + timeout_s
    while time.time() < deadline:
        counters = [ctl.json("counters %d" % i) for i in range(racks)]
        if all(c["queued"] == c["acknowledged"] for c in counters):
            return 0
        time.sleep(0.5)
    print("not drained: %s" % counters, file=sys.stderr)
    return 1


def journal_records(db):
    """Each rack's journalled records as the rack sent them, by rack name."""
    out = collections.defaultdict(list)
    for rack, when, card, asset, code in db.rows(
            "SELECT CtrlId, TransDT, CardNo, AssetId, TransCode FROM TTrans WHERE TransCode NOT LIKE 'S%'"):
        digits = when.replace("/", "").replace(" ", "").replace(":", "")
        out[rack].append("%s%s0000%02X%s" % (digits, card, int(asset) - 1, code))
    return out


def compare(data_path, ready_path):
    ctl = Control(ready_path)
    db = Database(data_path)
    journal = journal_records(db)
    total_missing = total_extra = total_acked = 0
    for i, name in rack_names(db, ready_path):
        acked = collections.Counter(ctl.json("acked %d" % i))
        stored = collections.Counter(journal.get(name, []))
        missing = sum((acked - stored).values())
        extra = sum((stored - acked).values())
        n = sum(acked.values())
        sent = ctl.json("counters %d" % i)["sent"]
        print("rack %d: acknowledged %d, journalled %d, missing %d, duplicated %d (records sent again: %d)"
              % (i, n, sum(stored.values()), missing, extra, sent - n))
        total_missing += missing
        total_extra += extra
        total_acked += n
    print("all racks: acknowledged %d, missing %d, duplicated %d" % (total_acked, total_missing, total_extra))
    return 0 if total_missing == 0 and total_extra == 0 and total_acked > 0 else 1


def main(argv):
    cmd, args = argv[1], argv[2:]
    if cmd == "control":
        control(args[0], *args[1:])
    elif cmd == "wait-drained":
        return wait_drained(args[0], float(args[1]))
    elif cmd == "compare":
        return compare(*args)
    else:
        print("unknown command %s" % cmd, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
