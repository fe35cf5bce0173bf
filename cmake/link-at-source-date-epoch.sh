# sh link-at-source-date-epoch.sh EPOCH_FILE LINK_COMMAND...
# The DLL's linker launcher. GNU ld writes the time of the link into the PE
# header and the export directory, and the checksum follows; with
# SOURCE_DATE_EPOCH set it writes that time instead, here the release's time
# from the file the build keeps.
epoch_file=$1
shift
SOURCE_DATE_EPOCH=$(cat "$epoch_file") || exit 1
export SOURCE_DATE_EPOCH
exec "$@"
