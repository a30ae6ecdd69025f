"""Code objects of the module's traceback entries, as seen from Python: one per line
key, reused across failed imports, and nothing cached when making one fails."""

import unittest

from qorvix_harness.failures import (FRAME_NAME, POINT, FailureTestCase, fault_at, frame_name_with_line, main_flag_for,
                                     run_steps)

MADE = ["PyUnicode_FromFormat", "PyUnicode_AsUTF8", "PyCode_NewEmpty"]
# Four points that add an entry; BODY is where most cases fail.
BODY, REGISTRY, STORE, MAIN = (POINT[n] for n in ("TestDictNew", "RegistryDict", "TestDictStore", "SetMainName"))


def failing_at(point, extra_faults=(), **step):
    step["fault"] = fault_at(point) + list(extra_faults)
    step["count"] = MADE + ["PyMem_Malloc"]
    step["main_flag"] = main_flag_for(point)
    return step


class CodeCacheTest(FailureTestCase):

    def made(self, result):
        return [result["counts"][name] for name in MADE]

    def test_hidden_lines_share_one_code_object(self):
        points = [BODY, REGISTRY, STORE, MAIN, BODY]
        results = run_steps([failing_at(p) for p in points])
        codes = set()
        for point, result in zip(points, results):
            with self.subTest(point=point.point):
                self.assertModuleEntry(result, FRAME_NAME)
                codes.add(result["frames"][0]["code"])
        self.assertEqual(len(codes), 1, "failures at different points made different code objects")
        # Only the first failure made it; no name was formatted for any.
        self.assertEqual([self.made(r) for r in results], [[0, 0, 1]] + [[0, 0, 0]] * 4)

    def test_shown_lines_one_code_object_per_point(self):
        points = [BODY, REGISTRY, STORE, MAIN, BODY, STORE]
        results = run_steps([failing_at(points[0], switch="True")] + [failing_at(p) for p in points[1:]])
        code_of = {}
        for point, result in zip(points, results):
            with self.subTest(point=point.point):
                frame = self.assertModuleEntry(result, frame_name_with_line(point))
                code_of.setdefault(point, frame["code"])
                self.assertEqual(frame["code"], code_of[point], "a repeat made a new code object")
        self.assertEqual(len(set(code_of.values())), 4)
        # A repeated failure with the same key formats no name and makes no code object.
        self.assertEqual([self.made(r) for r in results], [[1, 1, 1]] * 4 + [[0, 0, 0]] * 2)

    def test_switching_back_reuses_the_hidden_entry(self):
        hidden, shown, hidden_again = run_steps([
            failing_at(BODY), failing_at(BODY, switch="True"), failing_at(BODY, switch="False"),
        ])
        self.assertNotEqual(hidden["frames"][0]["code"], shown["frames"][0]["code"])
        self.assertEqual(hidden["frames"][0]["code"], hidden_again["frames"][0]["code"])
        self.assertEqual(self.made(hidden_again), [0, 0, 0])

    def test_failed_creation_reports_its_own_exception_and_caches_nothing(self):
        table = [
            ("PyCode_NewEmpty", "False"),
            ("PyCode_NewEmpty", "True"),
            ("PyUnicode_FromFormat", "True"),
            ("PyUnicode_AsUTF8", "True"),
        ]
        for function, switch in table:
            with self.subTest(function=function, switch=switch):
                failed, made, reused = run_steps([
                    failing_at(BODY, [[function, 1, 1]], switch=switch),
                    failing_at(BODY),
                    failing_at(BODY),
                ])
                # The failed call's exception took the place of the one set aside.
                self.assertInjectedFailure(failed, function)
                self.assertEqual(failed["frames"], [])
                self.assertEqual(failed["counts"]["PyMem_Malloc"], 0)
                # Nothing was filed, so the next failure makes the code object ...
                self.assertEqual(made["counts"]["PyCode_NewEmpty"], 1)
                self.assertInjectedFailure(made, BODY.fails)
                self.assertModuleEntry(made, frame_name_with_line(BODY) if switch == "True" else FRAME_NAME)
                # ... and the one after that finds it.
                self.assertEqual(self.made(reused), [0, 0, 0])
                self.assertEqual(made["frames"][0]["code"], reused["frames"][0]["code"])

    def test_entry_added_when_the_cache_cannot_grow(self):
        unstored, made, reused = run_steps([
            failing_at(BODY, [["PyMem_Malloc", 1, 1]]),
            failing_at(BODY),
            failing_at(BODY),
        ])
        self.assertInjectedFailure(unstored, BODY.fails)
        self.assertModuleEntry(unstored)
        self.assertEqual(unstored["counts"]["PyMem_Malloc"], 1)
        self.assertEqual(self.made(made), [0, 0, 1])
        self.assertNotEqual(unstored["frames"][0]["code"], made["frames"][0]["code"])
        self.assertEqual(self.made(reused), [0, 0, 0])
        self.assertEqual(made["frames"][0]["code"], reused["frames"][0]["code"])

    def test_failed_frame_keeps_the_cached_code_object(self):
        no_frame, with_frame = run_steps([
            failing_at(BODY, [["PyFrame_New", 1, 1]]),
            failing_at(BODY),
        ])
        # The frame's failure is what is pending now; no entry was added.
        self.assertInjectedFailure(no_frame, "PyFrame_New")
        self.assertEqual(no_frame["frames"], [])
        self.assertEqual(self.made(no_frame), [0, 0, 1])
        self.assertEqual(self.made(with_frame), [0, 0, 0])
        self.assertModuleEntry(with_frame)


if __name__ == "__main__":
    unittest.main()
