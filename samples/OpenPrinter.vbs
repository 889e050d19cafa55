' OpenPrinter.vbs: a VBScript client of TyxoPrinter.dll. Lists the USB printers, opens the
' printer named as the argument (or else the first USB printer), builds a card's two graphics
' layers from lists of bytes, clears them again, lists the printer's jobs and closes.
'
'     cscript //nologo OpenPrinter.vbs [printer]
'
' It uses only members without typed [out] parameters: Wine's VBScript cannot receive a
' long, short, BSTR or byte by reference. Of the Job's members these need a C++ (or other)
' client: GetBroadcastConfiguration, GetSDKProductVersion, GetSDKVersion, GetDriverName,
' PositionCard, GetJobStatus, PrintGraphicsLayers, PrintGraphicsLayersWithMagData,
' MagDataOnly, ReadMagData, SmartCardDataOnly and GetJobCountInfo (PrintCard.exe prints).
'
' Ends with 0 when every step worked; a failed step is reported with Err.Number and
' Err.Description and ends the script with 1. The last line "OpenPrinter: done" tells that
' the script ran to its end (Wine's cscript ends with 0 when a script cannot run).
Option Explicit
On Error Resume Next

' The type library's enumeration values that the script uses.
Const USB = 0
Const Front = 0
Const Back = 1
Const Color = 0
Const MonoK = 2
Const BMP = 0

Dim job, opened
opened = False

' Reports the failed step with the error it raised, closes what was opened, and ends.
Sub Fail(stepName)
    WScript.Echo "OpenPrinter: " & stepName & " failed: 0x" & Hex(Err.Number) & ": " & _
                 Replace(Replace(Err.Description, vbCr, ""), vbLf, "")
    On Error Resume Next   ' (clears Err) a failing Close must not resume the script
    If opened Then job.Close
    WScript.Quit 1
End Sub

' Byte k of a 32-bit value, counted from the low byte.
Function ByteOf(value, k)
    ByteOf = (value \ (256 ^ k)) And 255
End Function

' The bytes of a bottom-up BMP file, its pixels all 0, as a list: the 14-byte file header,
' the 40-byte information header and the palette (each entry a 32-bit blue-green-red value).
Function NewBmp(width, height, bitCount, palette)
    Dim rowSize, offset, size, bytes, fields, i, k
    rowSize = ((width * bitCount + 31) \ 32) * 4
    offset = 14 + 40 + 4 * (UBound(palette) + 1)
    size = offset + rowSize * height
    ReDim bytes(size - 1)
    For i = 0 To size - 1
        bytes(i) = 0
    Next
    bytes(0) = 66   ' "B"
    bytes(1) = 77   ' "M"
    bytes(26) = 1   ' planes
    bytes(28) = bitCount
    ' (offset, 32-bit value) pairs; 11811 pixels a metre is 300 dpi.
    fields = Array(2, size, 10, offset, 14, 40, 18, width, 22, height, 34, rowSize * height, _
                   38, 11811, 42, 11811, 46, UBound(palette) + 1)
    For i = 0 To UBound(fields) Step 2
        For k = 0 To 3
            bytes(fields(i) + k) = ByteOf(fields(i + 1), k)
        Next
    Next
    For i = 0 To UBound(palette)
        For k = 0 To 3
            bytes(54 + 4 * i + k) = ByteOf(palette(i), k)
        Next
    Next
    NewBmp = bytes
End Function

' The front: a 64 x 40 colour picture, red rising to the right, blue to the top.
Function FrontBytes()
    Dim bytes, x, y, at
    bytes = NewBmp(64, 40, 24, Array())
    For y = 0 To 39
        For x = 0 To 63
            at = 54 + y * 192 + x * 3
            bytes(at) = y * 6        ' blue
            bytes(at + 1) = 80       ' green
            bytes(at + 2) = x * 4    ' red
        Next
    Next
    FrontBytes = bytes
End Function

' The back: a 64 x 40 black frame on white, one bit per pixel (palette: black, white).
Function BackBytes()
    Dim bytes, y, i, at
    bytes = NewBmp(64, 40, 1, Array(0, 16777215))
    For y = 0 To 39
        at = 62 + y * 8
        For i = 0 To 7
            If y < 2 Or y > 37 Then bytes(at + i) = 0 Else bytes(at + i) = 255
        Next
        If y >= 2 And y <= 37 Then
            bytes(at) = 63          ' the two leftmost pixels black
            bytes(at + 7) = 252     ' the two rightmost pixels black
        End If
    Next
    BackBytes = bytes
End Function

Dim list, printer, alarm, utilities, frontLayer, backLayer, jobs, entry

Set job = CreateObject("TyxoPrinter.Job")
If Err.Number <> 0 Then Fail "CreateObject(TyxoPrinter.Job)"

' GetPrinters fills an array of VARIANTs when it is given one, and leaves it as it is when
' no printer is found.
list = Array()
job.GetPrinters USB, list
If Err.Number <> 0 Then Fail "GetPrinters(USB)"
If UBound(list) < 0 Then
    WScript.Echo "USB printers: none"
Else
    WScript.Echo "USB printers:"
    For Each entry In list
        WScript.Echo "  " & entry
    Next
End If

If WScript.Arguments.Count > 0 Then
    printer = WScript.Arguments(0)
ElseIf UBound(list) >= 0 Then
    printer = list(0)
Else
    WScript.Echo "OpenPrinter: no printer named and no USB printer found"
    WScript.Quit 1
End If

WScript.Echo "Opening " & printer
alarm = job.Open(printer)
If Err.Number <> 0 Then Fail "Open"
opened = True
If alarm <> 0 Then WScript.Echo "Open: alarm code " & alarm
WScript.Echo "IsOpen: " & job.IsOpen
If Err.Number <> 0 Then Fail "IsOpen"

' A script's lists hold VARIANTs; BuildGraphicsLayers takes an array of bytes.
Set utilities = job.Utilities
If Err.Number <> 0 Then Fail "Utilities"
utilities.VariantArrayToByteArray FrontBytes(), frontLayer
If Err.Number <> 0 Then Fail "VariantArrayToByteArray (front)"
utilities.VariantArrayToByteArray BackBytes(), backLayer
If Err.Number <> 0 Then Fail "VariantArrayToByteArray (back)"

job.BuildGraphicsLayers Front, Color, BMP, frontLayer
If Err.Number <> 0 Then Fail "BuildGraphicsLayers (front, Color)"
job.BuildGraphicsLayers Back, MonoK, BMP, backLayer
If Err.Number <> 0 Then Fail "BuildGraphicsLayers (back, MonoK)"
WScript.Echo "Layers built: front Color, back MonoK"

' Printing needs PrintGraphicsLayers, whose action id is a typed [out] parameter.
job.ClearGraphicsLayers
If Err.Number <> 0 Then Fail "ClearGraphicsLayers"
WScript.Echo "Layers cleared"

jobs = Array()
alarm = job.GetJobList(jobs)
If Err.Number <> 0 Then Fail "GetJobList"
If UBound(jobs) < 0 Then
    WScript.Echo "Jobs: none"
Else
    WScript.Echo "Jobs:"
    For Each entry In jobs
        WScript.Echo "  " & entry
    Next
End If

job.Close
If Err.Number <> 0 Then Fail "Close"
opened = False
WScript.Echo "IsOpen: " & job.IsOpen
If Err.Number <> 0 Then Fail "IsOpen"
WScript.Echo "OpenPrinter: done"
WScript.Quit 0
