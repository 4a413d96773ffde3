// Stands in for Node's file module in the published page: the engine loader imports it only when it
// finds itself outside a browser.
throw new Error('Node modules are not available in the browser');
