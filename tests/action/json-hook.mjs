// Module hook for check-workflows.mjs: the workflow parser imports its JSON schemas without
// the `type: "json"` attribute that Node 20 requires, so JSON files get it here.
export async function load(url, context, nextLoad) {
  if (!url.endsWith(".json")) return nextLoad(url, context);
  const attributes = { ...context.importAttributes, type: "json" };
  return nextLoad(url, { ...context, importAttributes: attributes });
}
