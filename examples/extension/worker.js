// Connects to the bridge, sends one message, logs what comes back (the app's reply, or the
// bridge's app_unavailable error when the app is not running), then lets the bridge go.
const port = chrome.runtime.connectNative('com.velmor.bridge');
port.onMessage.addListener((message) => {
  console.log('velmor example: reply ' + JSON.stringify(message));
  port.disconnect();
});
port.onDisconnect.addListener(() => {
  console.log('velmor example: the bridge ended: ' + chrome.runtime.lastError?.message);
});
port.postMessage({text: 'hello from the extension'});
