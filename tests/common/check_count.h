/* The pass/fail count of the Windows test programs, whose last line, "N passed, M failed", the tests
 * match. Plain C with no C runtime, so that the MSVC-ABI host can use it too: each program defines
 * CheckPrint, the one way it writes text. */
#ifndef CHECK_COUNT_H
#define CHECK_COUNT_H

void CheckPrint(const char* text);

static int checksPassed;
static int checksFailed;

static inline void CheckPrintNumber(int value) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = (char)('0' + value % 10);
    value /= 10;
  } while (value > 0);
  char text[12];
  for (int k = 0; k < count; ++k) text[k] = digits[count - 1 - k];
  text[count] = 0;
  CheckPrint(text);
}

/* Counts one check; a failed one is printed with `what`. Returns ok. */
static inline int Check(int ok, const char* what) {
  if (ok) {
    ++checksPassed;
  } else {
    ++checksFailed;
    CheckPrint("FAILED: ");
    CheckPrint(what);
    CheckPrint("\n");
  }
  return ok;
}

/* Prints "N passed, M failed" and returns M. */
static inline int CheckSummary(void) {
  CheckPrintNumber(checksPassed);
  CheckPrint(" passed, ");
  CheckPrintNumber(checksFailed);
  CheckPrint(" failed\n");
  return checksFailed;
}

#endif
