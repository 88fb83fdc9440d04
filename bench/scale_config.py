# The service benchmarks' configuration: N calculator devices of 20 parameters (1 s period, every
# poll stored) in the device list window "Bench", which the TCP server grants, and a window
# "Closed" of ten idle devices that it does not grant.
# Usage: scale_config.py <folder> <count>; writes <folder>/varnoscopia. Imported, it counts the
# polling periods lost in such a folder.
import glob, os, sqlite3, sys


def lost_periods(work, count, a, b, worst=None):
    """Per cent and number of the rows missing in whole seconds between times a and b, each second
    expected once per device. With a list Worst, it gets the devices that lost most, as (number
    lost, database file name), most first."""
    a, b = int(a) + 1, int(b) - 1
    rows = 0
    losses = []
    for db in glob.glob(f"{work}/varnoscopia/databases/*.sqlite3"):
        if db.endswith("journal.sqlite3") or "FFFFFFFFFFFF" in db: continue
        c = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
        n = c.execute("SELECT COUNT(*) FROM STATISTIC WHERE DataDateTime >= ? AND DataDateTime < ?",
                      (a * 1000, b * 1000)).fetchone()[0]
        rows += n
        losses.append((max(0, (b - a) - n), os.path.basename(db)))
        c.close()
    if worst is not None:
        worst.extend(sorted((l for l in losses if l[0] > 0), reverse=True)[:5])
    expected = count * (b - a)
    return 100.0 * max(0, expected - rows) / expected, max(0, expected - rows)


def seed_rows(work, device, first, seconds):
    """Rows of every second from Unix second First on, Seconds of them, into the database of device
    number Device (the service stopped), each measure a slow wave of its own."""
    import math
    guid = "{%08X-0000-4000-8000-%012X}" % (device, device)
    c = sqlite3.connect(f"{work}/varnoscopia/databases/{guid}.sqlite3")
    columns = [r[1] for r in c.execute("PRAGMA table_info(STATISTIC)")]
    measures = [n for n in columns if n.endswith("__measure")]
    names = ["InsertDateTime", "DataDateTime", "DataSource"] + measures
    rows = []
    for i in range(seconds):
        t = (first + i) * 1000
        rows.append([t, t, 0] + [round(20 + 10 * math.sin(i / 300 + k), 2) for k in range(len(measures))])
    c.executemany("INSERT INTO STATISTIC (%s) VALUES (%s)" % (",".join("[%s]" % n for n in names),
                                                             ",".join("?" * len(names))), rows)
    c.commit()
    c.close()


def write_config(work, count):
    os.makedirs(f"{work}/varnoscopia/devices")
    os.makedirs(f"{work}/varnoscopia/devicestrees")
    open(f"{work}/varnoscopia/tcpserver.ini", "w").write(
        "[TCPServer]\nActive=1\nFullAccess=0\nAllowedDevicesTrees0={7E000000-0000-4000-8000-000000000001}\n")
    tree = ["[AttachableFrame]\nCaption=Bench\nGUID={7E000000-0000-4000-8000-000000000001}\n"]
    closed = ["[AttachableFrame]\nCaption=Closed\nGUID={7E000000-0000-4000-8000-000000000002}\n"]
    for i in range(10):
        guid = "{%08X-0000-4000-8000-FFFFFFFFFFFF}" % i
        open(f"{work}/varnoscopia/devices/{guid}.ini", "w").write(
            "[Device]\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\nName=Closed %d\nTechNumber=F%07d\n"
            "PollPeriod=1000\nWriteStatistic=0\nAutostart=0\nActive=0\n" % (i, i))
        closed.append("[Device%d]\nGUID=%s\n" % (i, guid))
    open(f"{work}/varnoscopia/devicestrees/{{7E000000-0000-4000-8000-000000000002}}.ini", "w").write("".join(closed))
    for i in range(count):
        guid = "{%08X-0000-4000-8000-%012X}" % (i, i)
        lines = ["[Device]\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\nName=Bench %d\nTechNumber=%08d\n" % (i, i),
                 "PollPeriod=1000\nWriteStatistic=1\nWriteStatisticPattern=0\nAutostart=1\nActive=1\n\n",
                 "[Channel0]\nGUID={%08X-0001-4000-8000-000000000000}\nName=C\nActive=1\n\n" % i]
        for p in range(20):
            lines.append("[Channel0_Parameter%d]\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\n" % p)
            lines.append("GUID={%08X-0002-4000-8000-%012X}\nName=P%d\nSymbol=P%d\nActive=1\nFormula=SWVP(%d)\nDecimal=2\n\n" % (i, p, p, p, p))
        open(f"{work}/varnoscopia/devices/{guid}.ini", "w").write("".join(lines))
        tree.append("[Device%d]\nGUID=%s\n" % (i, guid))
    open(f"{work}/varnoscopia/devicestrees/{{7E000000-0000-4000-8000-000000000001}}.ini", "w").write("".join(tree))


if __name__ == "__main__":
    write_config(sys.argv[1], int(sys.argv[2]))
