#!/bin/sh
# Fake engine log collection script. It writes an archive into its working
# directory and prints the archive's name among other output, as the real
# one does. The test steers it with files in $ORV_FAKE_DIR:
#   gatherlogs.size    bytes of the archive (default 1000; 0 makes it empty)
#   gatherlogs.name    the archive's name (default DQM_ORV_Logs_fake.tar.gz)
#   gatherlogs.silent  when present, the name is not printed
# A copy of the archive stays as $ORV_FAKE_DIR/gatherlogs.archive. Each run
# appends one line to $ORV_TOOL_JOURNAL: "gatherlogs.sh", the script's own
# path, its working directory and its arguments, separated by tabs.
fake_dir=${ORV_FAKE_DIR:-/tmp/orv-fake}
journal=${ORV_TOOL_JOURNAL:-/tmp/orv-tools.journal}
mkdir -p "$fake_dir"

line=$(printf 'gatherlogs.sh\t%s\t%s' "$0" "$(pwd)")
for a in "$@"; do
    line=$(printf '%s\t%s' "$line" "$a")
done
printf '%s\n' "$line" >> "$journal"

size=1000
[ -e "$fake_dir/gatherlogs.size" ] && size=$(cat "$fake_dir/gatherlogs.size")
name=DQM_ORV_Logs_fake.tar.gz
[ -e "$fake_dir/gatherlogs.name" ] && name=$(cat "$fake_dir/gatherlogs.name")

head -c "$size" /dev/urandom > "$name"
cp "$name" "$fake_dir/gatherlogs.archive"
echo "Collecting the engine logs"
[ -e "$fake_dir/gatherlogs.silent" ] || echo "Logs are collected at $(pwd)/$name"
exit 0
