#!/bin/sh
# Makes the Wine prefix $WINEPREFIX once, with a CJK font in its Fonts folder
# (the window's texts are Chinese) and its windows unmanaged: the virtual
# display has no window manager, and Wine waits two seconds for one each time
# a managed window (every dialog) is hidden.
set -eu
font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    timeout 300 wineboot -i >/dev/null 2>&1 || true
    timeout 120 wineserver -w || true
fi
[ -f "$WINEPREFIX/system.reg" ] || { echo "wine-prefix: cannot make $WINEPREFIX" >&2; exit 1; }
fonts="$WINEPREFIX/drive_c/windows/Fonts"
if [ -f "$font" ] && [ ! -f "$fonts/wqy-microhei.ttc" ]; then
    mkdir -p "$fonts"
    cp "$font" "$fonts/"
fi
if ! grep -q '^"Managed"="N"' "$WINEPREFIX/user.reg" 2>/dev/null; then
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 ||
        echo "wine-prefix: windows stay managed (each hidden dialog waits 2 s)" >&2
    timeout 120 wineserver -w || true
fi
