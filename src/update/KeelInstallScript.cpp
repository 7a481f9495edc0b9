#include "KeelInstallScript.h"

namespace {

// The running bundle is moved aside rather than removed, so that a failed move of the new one can put
// it back; the old copy goes only once the new one stands in its place. Whatever happened, the bundle at
// the running path is started again, with fresh update state: the out-of-date simulation of the old
// process's environment is not handed on.
const char* const kScript = R"(kill -TERM %1 >/dev/null 2>&1
sleep 0.6
if aside=$(mktemp -d -- "$1.old.XXXXXX"); then
  if mv -T -- "$1" "$aside/bundle"; then
    if mv -T -- "$2" "$1"; then
      rm -rf -- "$aside"
    else
      rm -rf -- "$1"
      mv -T -- "$aside/bundle" "$1" && rm -rf -- "$aside"
    fi
  else
    rmdir -- "$aside"
  fi
fi
unset KEEL_SIMULATE_OUT_OF_DATE
setsid -f "$1/bin/pebbler" --background </dev/null >/dev/null 2>&1
)";

} // namespace

QStringList KeelInstallScript::arguments(qint64 pid, const QString& runningBundle, const QString& newBundle)
{
    // "keel-update" fills $0, so the paths land in $1 and $2.
    return {QStringLiteral("-c"), QString::fromLatin1(kScript).arg(pid), QStringLiteral("keel-update"), runningBundle,
            newBundle};
}
