/* Asks Windows' own trust check, WinVerifyTrust, about signed files, as Explorer and SmartScreen do:
 *   verify_trust.exe [FILE EXPECTED ...] --trust ROOT.der [FILE EXPECTED ...]
 * EXPECTED is the result in hex (0 for a valid signature). The files after --trust are checked
 * while ROOT.der, a throw-away self-signed certificate, is trusted as a root by the current user;
 * it is removed again at the end. Prints each result and "N passed, M failed". */
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check_count.h"

static LONG VerifyFile(const char* path) {
  WCHAR widePath[MAX_PATH];
  MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, MAX_PATH);
  WINTRUST_FILE_INFO file;
  ZeroMemory(&file, sizeof file);
  file.cbStruct = sizeof file;
  file.pcwszFilePath = widePath;
  WINTRUST_DATA data;
  ZeroMemory(&data, sizeof data);
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;  /* a throw-away certificate has no revocation list */
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG result = WinVerifyTrust((HWND)INVALID_HANDLE_VALUE, &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust((HWND)INVALID_HANDLE_VALUE, &action, &data);
  return result;
}

static BYTE* ReadAll(const char* path, DWORD* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  static BYTE bytes[65536];
  *size = (DWORD)fread(bytes, 1, sizeof bytes, f);
  fclose(f);
  return bytes;
}

static HCERTSTORE roots;
static PCCERT_CONTEXT root;

static int TrustRoot(const char* path) {
  DWORD size = 0;
  const BYTE* der = ReadAll(path, &size);
  roots = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "Root");
  return der && roots &&
         CertAddEncodedCertificateToStore(roots, X509_ASN_ENCODING, der, size, CERT_STORE_ADD_REPLACE_EXISTING, &root);
}

void CheckPrint(const char* text) { fputs(text, stdout); }

int main(int argc, char** argv) {
  for (int k = 1; k < argc; k += 2) {
    if (k + 1 >= argc) {
      fprintf(stderr, "usage: verify_trust.exe [FILE EXPECTED ...] --trust ROOT.der [FILE EXPECTED ...]\n");
      return 2;
    }
    if (strcmp(argv[k], "--trust") == 0) {
      if (!TrustRoot(argv[k + 1])) {
        printf("FAILED: cannot trust %s as a root (error %lu)\n", argv[k + 1], GetLastError());
        return 1;
      }
      printf("trusting %s as a root\n", argv[k + 1]);
      continue;
    }
    const LONG expected = (LONG)strtoul(argv[k + 1], NULL, 16);
    const LONG result = VerifyFile(argv[k]);
    printf("%s: WinVerifyTrust 0x%08lx, expected 0x%08lx\n", argv[k], (unsigned long)result, (unsigned long)expected);
    Check(result == expected, argv[k]);
  }
  if (root) CertDeleteCertificateFromStore(root);  /* also frees the context */
  if (roots) CertCloseStore(roots, 0);
  return CheckSummary() == 0 ? 0 : 1;
}
