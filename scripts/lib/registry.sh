# shellcheck shell=bash
# Snapshots of the prefix's class registry, for scripts/wine-test; needs scripts/lib/steps.sh.
# shellcheck disable=SC2154

# export_classes FILE: both registry views of the classes, machine's and user's, as one text, for
# the comparison before the install and after the removal.
export_classes() {
    local out=$1 root view
    : >"$out"
    for view in 64 32; do
        for root in 'HKLM\Software\Classes' 'HKCU\Software\Classes'; do
            echo "[$view-bit view]" >>"$out"
            if ! timeout 60 wine reg query "$root" "/reg:$view" >/dev/null 2>&1; then
                echo "[$root is absent]" >>"$out"
                continue
            fi
            step "exporting $root ($view-bit)" 60 wine reg export "$root" "$work/export.reg" /y \
                "/reg:$view"
            iconv -f UTF-16LE -t UTF-8 "$work/export.reg" | tr -d '\r' >>"$out"
        done
    done
}

# compare_classes BEFORE AFTER: whether the snapshots are the same; prints the difference when not.
compare_classes() {
    if diff -u "$1" "$2" >"$work/classes.diff"; then
        echo "removal: both views of the class registry are as they were before the install"
    else
        echo "$script: the class registry differs from its state before the install:" >&2
        cat "$work/classes.diff" >&2
        return 1
    fi
}
