# The service benchmarks' configuration: N calculator devices of 20 parameters (1 s period, every
# poll stored) in the device list window "Bench", which the TCP server grants, and a window
# "Closed" of ten idle devices that it does not grant.
# Usage: scale_config.py <folder> <count>; writes <folder>/varnoscopia. Imported, it counts the
# polling periods lost in such a folder.
import glob, os, sqlite3, sys


def lost_periods(work, count, a, b):
    """Per cent and number of the rows missing in whole seconds between times a and b, each second
    expected once per device."""
    a, b = int(a) + 1, int(b) - 1
    rows = 0
    for db in glob.glob(f"{work}/varnoscopia/databases/*.sqlite3"):
        if db.endswith("journal.sqlite3"): continue
        c = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
        rows += c.execute("SELECT COUNT(*) FROM STATISTIC WHERE DataDateTime >= ? AND DataDateTime < ?",
                          (a * 1000, b * 1000)).fetchone()[0]
        c.close()
    expected = count * (b - a)
    return 100.0 * max(0, expected - rows) / expected, max(0, expected - rows)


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
