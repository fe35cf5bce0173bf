# sh link-at-source-date-epoch.sh EPOCH_FILE COMMAND...
# The DLL's linker launcher, and the launcher of the steps that rewrite the
# linked DLL. GNU ld and objcopy write the time of their run into the PE
# header (ld into the export directory too), and the checksum follows; with
# SOURCE_DATE_EPOCH set they write that time instead, here the release's time
# from the file the build keeps.
epoch_file=$1
shift
SOURCE_DATE_EPOCH=$(cat "$epoch_file") || exit 1
export SOURCE_DATE_EPOCH
exec "$@"
