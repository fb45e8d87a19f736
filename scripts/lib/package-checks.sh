# shellcheck shell=bash
# The checks of the unpacked package's modules, for scripts/wine-test.
# shellcheck disable=SC2154

# check_modules DIR: DIR/x64 and DIR/x86 each hold an ostrelflv.ax of its architecture that
# carries its own C++ runtime: it may import only what Windows itself provides, the same DLLs on
# both architectures, and it exports exactly the five server entry points, with their plain names
# on x86 too. Any difference ends the run.
check_modules() {
    local dir=$1 objdump=x86_64-w64-mingw32-objdump arch module format dll exports expected
    local -A imports
    expected="DllCanUnloadNow DllGetClassObject DllInstall DllRegisterServer DllUnregisterServer"
    for arch in x64 x86; do
        module=$dir/$arch/ostrelflv.ax
        case $arch in
            x64) format=pei-x86-64 ;;
            x86) format=pei-i386 ;;
        esac
        if ! "$objdump" -f "$module" | grep -q "file format $format"; then
            echo "$script: $module is not $format" >&2
            exit 1
        fi
        for dll in $("$objdump" -p "$module" | sed -n 's/^\tDLL Name: //p'); do
            case "${dll,,}" in
                kernel32.dll | advapi32.dll | ole32.dll | oleaut32.dll | user32.dll | msvcrt.dll) ;;
                *)
                    echo "$script: $module needs $dll, which Windows does not provide" >&2
                    exit 1
                    ;;
            esac
        done
        imports[$arch]=$("$objdump" -p "$module" | sed -n 's/^\tDLL Name: //p' |
            tr '[:upper:]' '[:lower:]' | sort | paste -sd ' ')
        exports=$("$objdump" -p "$module" |
            sed -nE 's/^\t\[ *[0-9]+\] ([A-Za-z_][A-Za-z0-9_@]*)$/\1/p' | sort | paste -sd ' ')
        if [ "$exports" != "$expected" ]; then
            echo "$script: $module exports \"$exports\", not \"$expected\"" >&2
            exit 1
        fi
        echo "$arch module: imports ${imports[$arch]}; exports $exports"
    done
    if [ "${imports[x64]}" != "${imports[x86]}" ]; then
        echo "$script: the modules import different DLLs" >&2
        exit 1
    fi
}
