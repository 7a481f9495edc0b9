#include "KeelInstallScript.h"

namespace {

// The old process is waited for until it has ended (at most 30 s, polled every 0.1 s; an ended process
// that its parent has not reaped yet counts as ended), so that it has written its last state before the
// new one starts and reads it. The running bundle is moved aside rather than removed, so that a failed
// move of the new one can put it back; the old copy goes only once the new one stands in its place, and
// the bundle that stands there is made writable by its owner alone. The extraction folder goes whatever
// happened. The bundle at the running path is started again, with fresh update state: the out-of-date
// simulation of the old process's environment is not handed on.
const char* const kScript = R"(kill -TERM %1 >/dev/null 2>&1
waited=0
while [ "$waited" -lt 300 ]; do
  state=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' /proc/%1/status 2>/dev/null)
  case "$state" in ''|Z|X) break ;; esac
  sleep 0.1
  waited=$((waited + 1))
done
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
chmod go-w -- "$1"
rm -rf -- "$3"
unset KEEL_SIMULATE_OUT_OF_DATE
setsid -f "$1/bin/pebbler" --background </dev/null >/dev/null 2>&1
)";

} // namespace

QStringList KeelInstallScript::arguments(qint64 pid, const QString& runningBundle, const QString& newBundle,
                                         const QString& extractionFolder)
{
    // "keel-update" fills $0, so the paths land in $1, $2 and $3.
    return {QStringLiteral("-c"), QString::fromLatin1(kScript).arg(pid), QStringLiteral("keel-update"), runningBundle,
            newBundle, extractionFolder};
}
