// An image as a one-image HTML page: the picture travels inside the page as a data address, so the page
// stands on its own wherever it is saved.
import { cancellationError, onConversionStop, throwIfCancelled } from "../engine/active-conversion";
import mime from "mime";
import { nativePathOf, readFileWithinMemoryLimit } from "../engine/files";
import { escapeMarkup, nameWithoutExtension } from "../planner";

async function imageBlob(image: Blob | { name?: string; path?: string }, name: string, sourcePath: string | null): Promise<Blob> {
  if (image instanceof Blob && !nativePathOf(image)) return image;
  const path = sourcePath ?? nativePathOf(image);
  if (path) {
    const bytes = await readFileWithinMemoryLimit(path);
    return new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mime.getType(name) ?? "application/octet-stream" });
  }
  if (image instanceof Blob) return image;
  throw new Error("Image input must be a Blob or have a readable file path");
}

function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    let stopped = false;
    const release = onConversionStop(() => {
      stopped = true;
      reader.abort();
      reject(cancellationError());
    });
    reader.onload = () => {
      release();
      resolve(String(reader.result));
    };
    reader.onerror = () => {
      release();
      if (!stopped) reject(new Error("Failed to read image file"));
    };
    reader.readAsDataURL(blob);
  });
}

export function imagePage(dataUrl: string, title: string): string {
  const heading = escapeMarkup(title);
  return `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${heading}</title>
<style>body{margin:0;padding:0}img{display:block;width:100%;height:auto}</style>
</head>
<body>
<img src="${escapeMarkup(dataUrl)}" alt="${heading}">
</body>
</html>
`;
}

export async function imageToHtml(image: Blob | { name?: string; path?: string }, name: string, sourcePath: string | null): Promise<Blob> {
  const blob = await imageBlob(image, name, sourcePath);
  throwIfCancelled();
  const dataUrl = await readAsDataUrl(blob);
  return new Blob([imagePage(dataUrl, nameWithoutExtension(name))], { type: "text/html" });
}
