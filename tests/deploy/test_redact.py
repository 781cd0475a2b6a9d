"""--redact's replacement of names, on texts alone: which words are package
names, and that a name is replaced only where it stands alone."""

import unittest

from vqrdeploy.fieldkit import redact


class Redact(unittest.TestCase):
    def test_a_name_is_replaced_only_where_it_stands_alone(self):
        table = {"com.a": "redacted.app1", "com.a.b": "redacted.app2"}
        cases = [
            ("package:com.a\n", "package:redacted.app1\n"),
            ("com.a,com.a.b,com.a.bc", "redacted.app1,redacted.app2,com.a.bc"),
            ("[com.a:remote] com.a.", "[redacted.app1:remote] redacted.app1."),
            ("xcom.a com.a_x com.a2", "xcom.a com.a_x com.a2"),
            ("serial-123456 and serial-1234567", "redacted-serial and redacted-serial7"),
        ]
        for text, want in cases:
            with self.subTest(text):
                self.assertEqual(redact.apply(text, table, "serial-123456"), want)
        self.assertEqual(redact.apply("id 12345", table, "12345"), "id 12345")

    def test_names_come_from_where_the_phone_names_packages_and_loose_texts(self):
        parts = {"gpu": "appPackageName = com.g.one\ndriverPackageName = system\n"
                        "Stable Game Driver: com.g.driver\nx = com.not.named\n",
                 "pm": "package:com.p.one\npackage:com.p.two\n",
                 "game": " No intervention found for package com.p.two\n[Name:com.p.three M]\n",
                 "gfx": "** Graphics info for pid 7 [com.p.proc:ui] **\n",
                 "settings": "angle_gl_driver_selection_pkgs=com.s.one,com.s.two\n"}
        names = redact.names_in(parts, ["settings"])
        self.assertEqual(sorted(names), ["com.g.driver", "com.g.one", "com.p.one",
                                         "com.p.proc", "com.p.three", "com.p.two", "com.s.one",
                                         "com.s.two"])
        texts, table = redact.redact(parts, ["settings"], ["com.p.two"], "S")
        self.assertNotIn("com.p.two", table)
        self.assertEqual(len(set(table.values())), len(table))
        self.assertIn("package:com.p.two\n", texts["pm"])
        self.assertIn("x = com.not.named", texts["gpu"])


if __name__ == "__main__":
    unittest.main()
