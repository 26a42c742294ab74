# Sourced by the demo and the benchmark with their arguments: checks that the
# one argument names a build directory and sets zarvik and zvarea to the
# programs built there.
if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
case $1 in
    /*) build=$1 ;;
    *) build=$(pwd)/$1 ;;
esac
zarvik=$build/zarvik
zvarea=$build/zvarea
for program in "$zarvik" "$zvarea"; do
    if [ ! -x "$program" ]; then
        echo "$0: $program not found; build the project first" >&2
        exit 1
    fi
done
