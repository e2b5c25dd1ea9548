#!/usr/bin/env python3
"""GStreamer's RTSP client as the floor of the RTSP receive benchmark:
rtspsrc (RTP interleaved on the RTSP connection, as our receiver asks first)
into a fakesink. Counts the first WARMUP packets at the sink, then prints the
CPU time (user+sys, every thread of the process) the next PACKETS took, in
seconds, as "cpu SECONDS".

  gst_rtsp_receive.py URL WARMUP PACKETS
"""
import sys
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402


def main():
    url, warmup, packets = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    Gst.init(None)
    pipeline = Gst.parse_launch("rtspsrc name=src protocols=tcp ! fakesink name=sink num-buffers=%d" %
                                (warmup + packets))
    pipeline.get_by_name("src").set_property("location", url)
    state = {"seen": 0, "start": None, "cpu": None}

    # Python runs for the warm-up packets only: the probe leaves with the last.
    def count(pad, info):
        state["seen"] += 1
        if state["seen"] < warmup:
            return Gst.PadProbeReturn.OK
        state["start"] = time.process_time()
        return Gst.PadProbeReturn.REMOVE

    pipeline.get_by_name("sink").get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, count)
    loop = GLib.MainLoop()

    def on_message(bus, message):
        if message.type == Gst.MessageType.EOS and state["start"] is not None:
            state["cpu"] = time.process_time() - state["start"]
            loop.quit()
        elif message.type == Gst.MessageType.ERROR:
            print(message.parse_error()[0].message, file=sys.stderr)
            loop.quit()

    bus = pipeline.get_bus()
    bus.add_signal_watch()
    bus.connect("message", on_message)
    pipeline.set_state(Gst.State.PLAYING)
    loop.run()
    pipeline.set_state(Gst.State.NULL)
    if state["cpu"] is None:
        return 1
    print("cpu %.6f" % state["cpu"], flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
