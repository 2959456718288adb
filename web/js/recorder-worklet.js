// The audio worklet of the speech panel: hands each block of the
// microphone's first channel to the page.
class IvraRecorder extends AudioWorkletProcessor {
  process(inputs) {
    const channel = inputs[0] && inputs[0][0];
    if (channel) this.port.postMessage(new Float32Array(channel));
    return true;
  }
}
registerProcessor('ivra-recorder', IvraRecorder);
