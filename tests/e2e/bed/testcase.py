"""Test modules on the bed: one bed per module, started before its first test, a screenshot of
every failed test, and the module's exit status for ctest (SKIPPED when the bed could not start)."""

import os
import sys
import unittest

from .testbed import Bed, BedMissing

SKIPPED = 77  # ctest's SKIP_RETURN_CODE for the e2e modules


class BedTestCase(unittest.TestCase):
    """A test case class whose module shares one bed, started before its first test. Set
    `browser = False` on the module's first class for a bed without a browser."""

    bed = None
    browser = True
    bed_class = None  # Bed unless a module's first class names another (gnome.GnomeBed)
    missing = None  # why the bed could not start here, when it could not

    @classmethod
    def setUpClass(cls):
        if BedTestCase.bed is None:
            module = os.path.splitext(os.path.basename(sys.modules[cls.__module__].__file__ or cls.__module__))[0]
            BedTestCase.bed = (cls.bed_class or Bed)(module)
            try:
                BedTestCase.bed.start(browser=cls.browser)
            except BaseException as error:
                if isinstance(error, BedMissing):
                    BedTestCase.missing = str(error)
                BedTestCase.bed.stop()
                BedTestCase.bed = None
                raise

    def tearDown(self):
        # A picture of the screen after every failed test helps more than any message.
        outcome = getattr(self, "_outcome", None)
        result = getattr(outcome, "result", None)
        failed = result is not None and any(test is self for test, _ in result.failures + result.errors)
        if failed and BedTestCase.bed is not None:
            try:
                BedTestCase.bed.session.screenshot("failed-" + self.id().rsplit(".", 1)[-1])
            except Exception:
                pass


def main():
    """Runs the calling test module; its bed is stopped at the end whatever happens. A module whose
    bed could not start exits with SKIPPED, so ctest shows it Skipped, never Passed."""
    try:
        # gi and pyatspi warn about their own deprecations on every call.
        run = unittest.main(module="__main__", verbosity=2, exit=False, warnings="ignore")
    finally:
        if BedTestCase.bed is not None:
            BedTestCase.bed.stop()
    if not run.result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED if BedTestCase.missing else 0)
