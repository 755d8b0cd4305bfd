# A data folder of plain tasks for the benchmarks: one journal file of
# `items` ready tasks ("item-00000000" …), as a device would have written it.
import json, os


def write_items(data, items):
    os.makedirs(os.path.join(data, "facts"))
    with open(os.path.join(data, "facts", "bench-device.jsonl"), "w") as out:
        seq = 0
        for i in range(items):
            e = "item-%08d" % i
            for a, v in [("kind", "item"), ("type", "task"), ("title", "task %d" % i), ("status", "ready"),
                         ("order/inbox", "a%07d" % i), ("deleted", False)]:
                seq += 1
                out.write(json.dumps({"seq": seq, "dev": "bench-device", "ts": 1700000000000 + i, "e": e, "a": a,
                                      "v": v, "by": "access_point:bench-device"}, separators=(",", ":")) + "\n")
