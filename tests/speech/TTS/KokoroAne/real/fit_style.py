# Fit one style row so a recogniser (whisper-tiny, multilingual: not the scorer) hears calibration sentences.
import sys, json, subprocess, numpy as np, torch, time
torch.set_num_threads(2)
K='/root/.cache/vellumox-dadez/real/hf/onnx-community--Kokoro-82M-v1.0-ONNX'
C='/tmp/h150k/conv/'
vocab=json.load(open(K+'/tokenizer.json'))['model']['vocab']
st={n:torch.jit.load(C+f'Kokoro{n}.mlmodelc/model.pt') for n in ['Albert','PostAlbert','Alignment','Prosody_v2','Noise_v2','Vocoder','Tail_v2']}
CAL=["Turn left at the next corner and walk two blocks.","She keeps a small garden behind the old house.","The train was late again this morning.","Could you bring me a glass of water, please?"]
def ph(t):
    p=subprocess.run(['espeak-ng','-q','--ipa','-v','en-us',t],capture_output=True,text=True).stdout.strip()
    for a,b in [('eɪ','A'),('aɪ','I'),('oʊ','O'),('aʊ','W'),('ɔɪ','Y'),('dʒ','ʤ'),('tʃ','ʧ'),('ɝ','ɜɹ'),('\n',' ')]: p=p.replace(a,b)
    return p
from transformers import WhisperProcessor, WhisperForConditionalGeneration
W='/root/.cache/vellumox-dadez/real/hf/openai--whisper-tiny'
proc=WhisperProcessor.from_pretrained(W); wm=WhisperForConditionalGeneration.from_pretrained(W).eval()
for p in wm.parameters(): p.requires_grad_(False)
proc.tokenizer.set_prefix_tokens(language='en',task='transcribe')
mel=torch.tensor(proc.feature_extractor.mel_filters,dtype=torch.float32)  # (201,80)
win=torch.hann_window(400)
def feats(a24):
    n=a24.shape[0]; m=int(n*2/3)
    F=torch.fft.rfft(a24); a16=torch.fft.irfft(F[:m//2+1],m)*(m/n)
    a=torch.zeros(480000); a=torch.cat([a16,torch.zeros(480000-m)])
    S=torch.stft(a,400,160,window=win,return_complex=True)[:, :-1].abs()**2
    L=torch.log10(torch.clamp(mel.T@S,min=1e-10)); L=torch.maximum(L,L.max()-8.0); return ((L+4)/4)[None]
items=[]
for t in CAL:
    p=ph(t); ids=[0]+[vocab[c] for c in p if c in vocab]+[0]
    items.append((t,torch.tensor([ids],dtype=torch.int32),torch.tensor([proc.tokenizer(t.lower().rstrip('.?')).input_ids])))
style=torch.zeros(1,256,requires_grad=True)
opt=torch.optim.Adam([style],lr=float(sys.argv[1]) if len(sys.argv)>1 else 0.02)
with torch.no_grad(): bert={t:st['Albert'](i,torch.ones_like(i))['bert_dur'] for t,i,_ in items}
for step in range(int(sys.argv[2]) if len(sys.argv)>2 else 60):
    t,i,lab=items[step%len(items)]
    t0=time.time()
    ss,tt=style[:,128:],style[:,:128]
    o=st['PostAlbert'](bert[t],i,ss,torch.ones(1),torch.ones_like(i))
    dur=torch.clamp(torch.round(o['duration'].detach()),min=1).to(torch.int32)
    a=st['Alignment'](dur,o['d'],o['t_en'])
    pr=st['Prosody_v2'](a['en'],ss)
    nz=st['Noise_v2'](pr['F0'].detach(),tt)
    x=st['Vocoder'](a['asr'],pr['F0'],pr['N'],nz['x_source_0'],nz['x_source_1'],tt)['x_pre']
    audio=st['Tail_v2'](x)['audio'].reshape(-1)
    audio=audio/ (audio.abs().max().detach()+1e-6) * 0.5
    loss=wm(input_features=feats(audio),labels=lab).loss
    opt.zero_grad(); loss.backward(); opt.step()
    print(step,f"{loss.item():.3f}",f"{time.time()-t0:.1f}s",f"|style| {style.abs().max().item():.3f}",flush=True)
    np.save('fit.npy',style.detach().numpy().reshape(-1))
