{ A host in the style of Delphi, built with Free Pascal for i386-win32: Pass is declared with
  stdcall and imported from Plugin.dll by the linker, as Delphi programs do. Run it beside the
  test-key Plugin.dll, whose key is RFC 6229's. }
program pascal_host;

{$mode objfpc}

uses
  Windows;

procedure Pass(data: Pointer; length: LongInt; var outData: Pointer; var outLength: LongInt);
  stdcall; external 'Plugin.dll';

type
  TRfc6229Row = record
    offset: LongWord;
    keystream: array[0..15] of Byte;
  end;

const
  { RFC6229_SPAN and kRfc6229Rows, written from tests/common/rfc6229_vectors.h at build time }
  {$I rfc6229_vectors.inc}

var
  passed: Integer = 0;
  failed: Integer = 0;

procedure Check(ok: Boolean; const what: string);
begin
  if ok then
    Inc(passed)
  else
  begin
    Inc(failed);
    WriteLn('FAILED: ', what);
  end;
end;

var
  zeros, block, again: PByte;
  length, againLength, row, k: LongInt;
  same: Boolean;
begin
  zeros := HeapAlloc(GetProcessHeap, HEAP_ZERO_MEMORY, RFC6229_SPAN);
  block := nil;
  length := -1;
  Pass(zeros, RFC6229_SPAN, block, length);
  Check(length = RFC6229_SPAN, 'the length comes back');
  Check(block <> nil, 'the block comes back');
  if block <> nil then
  begin
    for row := Low(kRfc6229Rows) to High(kRfc6229Rows) do
    begin
      same := True;
      for k := 0 to 15 do
        if block[kRfc6229Rows[row].offset + k] <> kRfc6229Rows[row].keystream[k] then same := False;
      Check(same, 'RFC 6229 keystream row');
    end;
    again := nil;
    againLength := -1;
    Pass(block, length, again, againLength);
    same := (again <> nil) and (againLength = RFC6229_SPAN);
    if same then
      for k := 0 to RFC6229_SPAN - 1 do
        if again[k] <> 0 then same := False;
    Check(same, 'a second pass restores the input');
    Check((again = nil) or HeapFree(GetProcessHeap, 0, again), 'HeapFree takes the second block');
    Check(HeapFree(GetProcessHeap, 0, block), 'HeapFree takes the block');
  end;
  HeapFree(GetProcessHeap, 0, zeros);
  WriteLn(passed, ' passed, ', failed, ' failed');
  if failed > 0 then Halt(1);
end.
