"""What the recovery panel blames when the runtime itself is at fault, with probes that never
answer (loopback port 9), so a panel that blames the network would say so."""

import os
import unittest

from surface import Surface


class ProtocolProblem(unittest.TestCase):
    def test_an_over_long_line_is_not_blamed_on_the_network(self):
        s = Surface()
        script = os.path.join(s.dir, "runtime.sh")
        with open(script, "w") as f:
            # Every run greets, then writes one line past the surface's 4 MiB limit.
            f.write("#!/bin/sh\nprintf '{\"t\":\"ready\",\"v\":1}\\n'\n"
                    "head -c 5000000 /dev/zero | tr '\\0' z\necho\nexec sleep 30\n")
        os.chmod(script, 0o755)
        s.env["KORVANE_RUNTIME_CMD"] = script
        with s:
            s.wait_for("line longer than 4194304 bytes")
            screen = s.tmux.wait_until(
                lambda sc: "The runtime ended on a protocol problem, not a network one:" in sc, timeout=30,
                what="the network row naming the protocol problem")
            self.assertIn("⚠  Live stream interrupted", screen)
            self.assertIn("↻ Network reachability", screen)
            self.assertNotIn("No internet path", screen)
            self.assertNotIn("Waiting for you", screen)
            s.keys("C-c")
            self.assertEqual(s.tmux.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
