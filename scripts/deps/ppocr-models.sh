#!/usr/bin/env bash
# The recognizer reads its dictionary from the recognition model's "character" metadata, one entry
# a line; the published model keeps it in a separate text file. Writes the model with that entry
# as tests/models/ppocr/PP-OCRv6_rec_small.onnx. Quick when the result is newer than its sources.
set -euo pipefail
root=$1
source_dir=$root/tests/models/ppocr-source
model=$source_dir/ch_PP-OCRv4_rec_infer.onnx
keys=$source_dir/ppocr_keys_v1.txt
target=$root/tests/models/ppocr/PP-OCRv6_rec_small.onnx

if [ -f "$target" ] && [ "$target" -nt "$model" ] && [ "$target" -nt "$keys" ]; then exit 0; fi
mkdir -p "$(dirname "$target")"
# Debian's python carries the onnx module; another python3 may come first on PATH.
/usr/bin/python3 - "$model" "$keys" "$target.tmp" <<'PY'
import sys
import onnx

model_path, keys_path, out_path = sys.argv[1:4]
model = onnx.load(model_path)
with open(keys_path, encoding="utf-8") as f:
    characters = f.read()
for entry in list(model.metadata_props):
    if entry.key == "character":
        model.metadata_props.remove(entry)
entry = model.metadata_props.add()
entry.key = "character"
entry.value = characters
onnx.save(model, out_path)
PY
mv "$target.tmp" "$target"
echo "setup: installed tests/models/ppocr/PP-OCRv6_rec_small.onnx"
