#!/usr/bin/env bash
# Signs copies of the packaged executable and installer through resources/windows/sign.sh, the
# script that `make package` signs them with, using a throw-away self-signed code-signing
# certificate made here, and verifies them with osslsigncode against that certificate. Each way of
# giving the certificate and its password is tried; the password never shows in the output.
#
#   check-signing.sh EXECUTABLE MSI
set -euo pipefail
(($# == 2)) || { echo "usage: $0 EXECUTABLE MSI" >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"
sign="$here/../../resources/windows/sign.sh"
for file in "$1" "$2"; do [[ -f "$file" ]] || { echo "$0: $file is missing: run make package" >&2; exit 1; }; done
executable="$(realpath "$1")"
msi="$(realpath "$2")"
for tool in openssl osslsigncode; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/lupinara-signing.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

password='throw away 7/x'
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Lupinara throw-away signer" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout key.pem -out cert.pem 2>/dev/null
printf '%s\n' "$password" >password.txt
openssl pkcs12 -export -inkey key.pem -in cert.pem -passout file:password.txt -out cert.pfx
cat cert.pem key.pem >cert-and-key.pem

verifies() { osslsigncode verify -CAfile cert.pem -in "$1" >verify.log 2>&1; }

# The check itself tells signed from unsigned: the files as they come (unsigned, or signed with
# another certificate) do not verify against the throw-away one.
for pair in "$executable plain.exe" "$msi plain.msi"; do
  read -r original plain <<<"$pair"
  if osslsigncode remove-signature -in "$original" -out unsigned.tmp >/dev/null 2>&1; then
    mv unsigned.tmp "$plain"
  else
    rm -f unsigned.tmp
    cp "$original" "$plain"
  fi
done
for file in plain.exe plain.msi; do
  if verifies "$file"; then fail "$file without a signature verifies"; else pass "$file without a signature does not verify"; fi
done

# Without a certificate the files stay as they are, byte for byte.
cp plain.exe untouched.exe
cp plain.msi untouched.msi
env -u LUPINARA_SIGN_CERT "$sign" untouched.exe untouched.msi
if cmp -s plain.exe untouched.exe && cmp -s plain.msi untouched.msi; then
  pass "without LUPINARA_SIGN_CERT nothing is changed"
else
  fail "without LUPINARA_SIGN_CERT the files were changed"
fi

# how the certificate is given | LUPINARA_SIGN_CERT | _KEY | _PASS_FILE | _PASS
cases=(
  "PEM certificate, key apart|cert.pem|key.pem||"
  "PEM certificate with its key in one file|cert-and-key.pem|||"
  "PKCS#12, password from a file|cert.pfx||password.txt|"
  "PKCS#12, password in the environment|cert.pfx|||$password"
)
index=0
for case in "${cases[@]}"; do
  index=$((index + 1))
  IFS='|' read -r what cert key password_file password_value <<<"$case"
  assignments=("LUPINARA_SIGN_CERT=$cert")
  [[ -z "$key" ]] || assignments+=("LUPINARA_SIGN_KEY=$key")
  [[ -z "$password_file" ]] || assignments+=("LUPINARA_SIGN_PASS_FILE=$password_file")
  [[ -z "$password_value" ]] || assignments+=("LUPINARA_SIGN_PASS=$password_value")
  signed_exe="signed-$index.exe"
  signed_msi="signed-$index.msi"
  cp plain.exe "$signed_exe"
  cp plain.msi "$signed_msi"
  if ! output="$(env -u LUPINARA_SIGN_KEY -u LUPINARA_SIGN_PASS -u LUPINARA_SIGN_PASS_FILE \
                   -u LUPINARA_SIGN_TIMESTAMP_URL "${assignments[@]}" "$sign" "$signed_exe" "$signed_msi" 2>&1)"; then
    fail "$what: sign.sh failed: $output"
    continue
  fi
  if [[ -n "$password_file$password_value" ]]; then
    [[ "$output" != *"$password"* ]] && pass "$what: the password is not in the output" ||
      fail "$what: the password is in the output"
  fi
  for file in "$signed_exe" "$signed_msi"; do
    if verifies "$file" && grep -q "Subject: /CN=Lupinara throw-away signer" verify.log; then
      pass "$what: $file verifies"
    else
      fail "$what: $file does not verify:"
      sed 's/^/  /' verify.log
    fi
  done
done

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
