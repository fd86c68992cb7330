#!/usr/bin/env bash
# Signs Windows files (the executable, the installer) in place with Authenticode, through
# osslsigncode, when a certificate is given in the environment:
#
#   LUPINARA_SIGN_CERT           the code-signing certificate: a PEM file (certificate and chain),
#                                or a PKCS#12 file (.pfx/.p12) with its key
#   LUPINARA_SIGN_KEY            the private key (PEM) for a PEM certificate; by default the
#                                certificate's file, if it holds the key too
#   LUPINARA_SIGN_PASS_FILE      a file holding the key's (or the PKCS#12 file's) password, or
#   LUPINARA_SIGN_PASS           the password itself; optional, and never printed or put on a
#                                command line
#   LUPINARA_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamp server; optional. Without one the signature
#                                counts only while the certificate is valid.
#
#   sign.sh FILE...
#
# Without LUPINARA_SIGN_CERT the files stay as they are (`make packages` says so in one line).
set -euo pipefail
(($# >= 1)) || { echo "usage: $0 FILE..." >&2; exit 2; }
[[ -n "${LUPINARA_SIGN_CERT:-}" ]] || exit 0

command -v osslsigncode >/dev/null || { echo "$0: osslsigncode is not installed (Debian package osslsigncode)" >&2; exit 1; }
cert="$LUPINARA_SIGN_CERT"
[[ -r "$cert" ]] || { echo "$0: LUPINARA_SIGN_CERT: cannot read $cert" >&2; exit 1; }

if grep -q -- '-----BEGIN' "$cert"; then
  key="${LUPINARA_SIGN_KEY:-$cert}"
  [[ -r "$key" ]] || { echo "$0: LUPINARA_SIGN_KEY: cannot read $key" >&2; exit 1; }
  credentials=(-certs "$cert" -key "$key")
else
  credentials=(-pkcs12 "$cert")
fi

# osslsigncode reads the password from a file (a pipe will not do): the given one, or one only the
# user can read, removed at the end, that holds the value.
password=()
if [[ -n "${LUPINARA_SIGN_PASS_FILE:-}" ]]; then
  [[ -r "$LUPINARA_SIGN_PASS_FILE" ]] || { echo "$0: LUPINARA_SIGN_PASS_FILE: cannot read it" >&2; exit 1; }
  password=(-readpass "$LUPINARA_SIGN_PASS_FILE")
elif [[ -n "${LUPINARA_SIGN_PASS:-}" ]]; then
  private="$(umask 077 && mktemp -d "${TMPDIR:-/tmp}/lupinara-sign.XXXXXX")"
  trap 'rm -rf "$private"' EXIT
  (umask 077 && printf '%s' "$LUPINARA_SIGN_PASS" >"$private/password")
  password=(-readpass "$private/password")
fi
timestamp=()
[[ -z "${LUPINARA_SIGN_TIMESTAMP_URL:-}" ]] || timestamp=(-ts "$LUPINARA_SIGN_TIMESTAMP_URL")

for file in "$@"; do
  signed="$file.signing"
  rm -f "$signed"
  if ! osslsigncode sign "${credentials[@]}" "${password[@]}" "${timestamp[@]}" -h sha256 -n Lupinara \
         -in "$file" -out "$signed" >"$signed.log" 2>&1; then
    cat "$signed.log" >&2
    rm -f "$signed" "$signed.log"
    echo "$0: signing $file failed" >&2
    exit 1
  fi
  rm -f "$signed.log"
  mv -f "$signed" "$file"
  echo "signed $file"
done
